#pragma once
// The receive pump (a GUI-thread timer tick) and the router that hands what
// the board sent to the terminal, the companion editor or the monitors.
#include <cstdint>

struct Link;

// The pump's pause is an owner count: every owner (the program upload, a
// board-list collector) adds one while it reads the link itself and takes its
// own back; the pump runs again when none is left. Any thread.
void PumpPause(Link& link);
void PumpResume(Link& link);

// One tick of TimerReceivePump: reads while bytes wait, up to ReadChunkSize
// (and never past the queue's room), then hands what is queued to the
// router in chunks of PumpHandOverMax.
void PumpTick(Link& link);
// True when the pump has nothing left to do until a link opens again: no
// transport open, no hang-up or unsent bytes to report, nothing queued for
// the terminal. Its timer then stops; LinkHooks::LinkOpened starts it.
bool PumpIdle(Link& link);
// True when the last tick read the link itself and found nothing: no bytes,
// none queued, no hang-up or unsent bytes to report. Until a byte arrives
// (the link's descriptor turns readable) or WakePump is called, further
// ticks would do nothing.
bool PumpQuiet(const Link& link);
// Routes count received bytes by the VT mode (called by the pump).
void RouteDeviceData(Link& link, const char* bytes, int count);
// Tick of TimerTelnetWindow: the Telnet detection window is over.
void TelnetWindowEnded(Link& link);

// The pump's arithmetic. The queue always stays below CommsBufferSize bytes:
// a read may take only what still fits, the rest stays in the link.
int PumpReadLimit(int64_t pending, int comms_buffer_size, int read_chunk_size);
// A burst of PumpDeferMin bytes or more waits one tick for more to collect
// while another read of its size would still fit.
bool PumpDefers(int read_count, int64_t pending_after, int comms_buffer_size);
// Bytes of the queue handed to the router as one chunk.
int PumpHandOverSize(int64_t pending);

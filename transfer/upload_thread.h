#pragma once
// The worker that readies the board (break, PIN, NEW, clock) and types the
// program into its AUTOSAVE (or AUTO) line by line, or for a "command" board
// asks about every line and follows its directives, or writes an ATTiny85's
// program byte by byte. It owns the link's reader for its whole run and
// talks to the main loop only through posted events. An upload counts only
// when the board confirmed it ("Saved"); otherwise it stops and says why.
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>


struct Link;

// How an upload ended; the type of its EventUploadDone.
enum UploadEnd {
    UploadEndNotStarted = 0,  // the board was not ready; the messages said why
    UploadEndFailed = 1,      // stopped or not confirmed; the end event's text says why
    UploadEndConfirmed = 2,   // the board took the whole program
};

// Consecutive lines without an echo after which the board counts as gone.
constexpr int UploadMissingEchoes = 3;
// After the start command's echo, the quiet that lets a quick refusal
// ("Error ...") come before the first line; a later one stands where that
// line's echo was due and stops the upload there.
constexpr int UploadRefusalWaitMs = 300;

// The board readied before the program goes: the front end's later steps,
// run by the worker so that no wait holds the window.
struct UploadPrepare {
    int breakWaitMs = 0;         // the first Ctrl+C's fixed wait
    bool attiny85 = false;       // write the text byte by byte; no AUTOSAVE
    int attinyCharDelay = 2;     // ms after each byte (0 when the link paces)
    bool noNew = false;
    bool setTime = false;
    bool setRtc = false;
    int pinWaitMs = 360;         // each PIN read's wait
    QString txLineEnding = QStringLiteral("\r\n");
    // The device check runs (decided when the upload starts). The worker asks
    // the board itself; on the GUI thread, applyDeviceCheck takes the
    // board's answer onto the family and returns whether the board is now a
    // WEBmite on TCP (its lines wait a quarter of LineDelay).
    bool deviceCheck = false;
    std::function<bool(const QString& reply)> applyDeviceCheck;
    // The PIN question, asked on the GUI thread while the worker waits ("" =
    // cancelled or aborted).
    std::function<QString()> askPin;
    // On the GUI thread, not waited for: the "Uploading" notice and the
    // terminal's focus.
    std::function<void()> showNotice;
};

// Everything one run needs, fixed when the front end starts it.
struct UploadRun {
    Link* link = nullptr;
    QString source;
    QString command;      // AutosaveCommand
    QString terminator;   // AutosaveTerminator
    bool commandBoard = false;
    int lineDelay = 120;
    bool useLineDelay = false;   // "Use line delay on Autosave"
    bool removeIndents = false;  // "Remove indents on Load"
    bool webmiteTcp = false;     // a WEBmite on TCP: a quarter of LineDelay per line
    QString rxLineEnding = QStringLiteral("\r\n");
    std::shared_ptr<std::atomic<int>> abort;
    std::optional<UploadPrepare> prepare;  // none: the board is ready
    int number = 0;  // the job's number, which its end event carries

    // A "command" board. Both run on the GUI thread while the worker waits.
    // The Yes/No/Cancel box for one line: AnswerYes, AnswerNo or AnswerCancel.
    std::function<int(const QString& line)> askLine;
    // 'reconnect, before its wait: disconnect, the port word applied; returns
    // the port in use before. After the wait: reconnect to the port that
    // arrived meanwhile, else to that one.
    std::function<QString(const std::optional<QString>& portSpeed)> reconnectBegin;
    std::function<void(const QString& previous)> reconnectEnd;
    // Local seconds since 1970 for 'settime (the process clock when empty).
    std::function<int64_t()> now;
};

// The thread's body. Posts EventUploadProgress messages (never waiting for
// the main loop; a newer "Progress:" line replaces one still queued) and at
// its end EventUploadDone, after it has given back the link's reader and,
// through the main loop after its last message, its pause of the receive
// pump. The end event's object is the run's number, its type an UploadEnd,
// its data the milliseconds from the first program byte to the end (decimal;
// from the run's start for one that ended before its program began), its
// text why a failed upload failed.
void UploadSourceThread(const UploadRun& run);

// How long the worker waits for another reader of the link (a device check
// that is still asking) to finish before it gives up.
constexpr int UploadReaderWaitMs = 15000;

// A wait of any length in slices, ending early on abort or a closing link.
void SleepAbortable(Link& link, int64_t ms, const std::atomic<int>* abort);

#pragma once
// A paste on its way to the board. It goes out in bounded pieces between
// turns of the event loop, so a board that stops reading never holds the
// window: when nothing is taken for LinkWriteBoundMs the paste stops and
// the bytes left are reported, never counted as sent.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>

struct Link;

// Longest wait of one step, and the most bytes one step offers the link.
constexpr int PasteStepMs = 100;
constexpr int PastePieceMax = 4096;

struct PasteSender {
    std::deque<QByteArray> lines;  // each with its line ending
    qsizetype offset = 0;          // bytes of the first line already sent
    int delay_ms = 0;              // pause after each whole line
    int64_t last_progress_ms = 0;
};

// Queues lines (each followed by the Tx line ending) behind any paste that
// is still going out.
void PasteStart(PasteSender& paste, const QStringList& lines, const QString& line_ending, int delay_ms);
bool PasteRunning(const PasteSender& paste);
// Sends the next piece. Returns the pause in ms before the next step, or -1
// when the paste is over: all sent, the link closed (the rest dropped), or
// the board stopped taking data (the rest noted and reported in red).
int PasteStep(Link& link, PasteSender& paste);

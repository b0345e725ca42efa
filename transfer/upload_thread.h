#pragma once
// The worker that types a prepared program into the board's AUTOSAVE (or
// AUTO) line by line, and for a "command" board asks about every line and
// follows its directives. It owns the link's reader for its whole run and
// talks to the main loop only through posted events.
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/threads.h"

struct Link;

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
    std::shared_ptr<Semaphore> semaphore;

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

// The thread's body. Posts EventUploadProgress messages (waiting until each
// is taken) and at its end EventUploadDone, after it has given back its
// pause of the receive pump and the link's reader.
void UploadSourceThread(const UploadRun& run);

// A wait of any length in slices, ending early on abort or a closing link.
void SleepAbortable(Link& link, int64_t ms, const std::atomic<int>* abort);

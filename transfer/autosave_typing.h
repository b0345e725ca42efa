#pragma once
// Typing a program into the board's AUTOSAVE on a worker that owns the
// link's reader: every reply is read back and checked, and the first that
// is no echo of the typed lines stops the typing before another line goes.
// Shared by the upload thread and the flash store.
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

#include "transfer/autosave_echo.h"

struct Link;

class AutosaveTypist {
public:
    AutosaveTypist(Link& link, const std::atomic<int>* abort);

    // The start command with its line end. Its echo is the first line that
    // comes back; after it the board has `refusalMs` of quiet to refuse.
    // Returns what came, for the terminal.
    QString Start(const QString& commandLine, int refusalMs);
    // The start command's echo came.
    bool StartEchoed() const { return startEchoed_; }

    // One program line and its line end `tx`. fixedMs < 0: waits for its
    // echo (up to the echo wait's limit); otherwise reads for fixedMs, and
    // then, when `needEcho`, on until its echo came or the limit passed.
    void Type(const QString& line, const QString& tx, int fixedMs, bool needEcho);

    // The end key, then the board's answer after the echoes still due: read
    // until it has `saved` (in `cs`), an "Error" line or a prompt, at most
    // firstMs; then, without "Saved" or an error, up to `polls` reads
    // `pollMs` apart. *pollsMade: how many of those were made.
    QString EndAndAwaitSave(const QString& endKey, int firstMs, int polls, int pollMs, Qt::CaseSensitivity cs,
                            int* pollsMade);

    // Reads the echoes still due, whatever the abort, up to the echo wait:
    // a slow board may still be sending the last line's, whose end would
    // otherwise stand alone in the terminal after the upload.
    void FinishEchoes();

    // Ctrl+C at once (leaves AUTOSAVE without saving, or breaks what the
    // board runs), then what the board still says while it finishes.
    QString Interrupt();

    EchoTracker& echoes() { return echoes_; }
    bool Gone() const;
    bool Aborted() const { return abort_ && abort_->load() != 0; }

private:
    // Reads until done() holds (true), the typing stopped, abort, the link
    // went, or ms passed (done() then decides).
    bool ReadUntil(int64_t ms, const std::function<bool()>& done);
    QString Take();  // one read, fed to the tracker; what it brought

    Link& link_;
    const std::atomic<int>* abort_;
    EchoTracker echoes_;
    QString read_;  // everything ReadUntil took, for Start's answer
    bool telnet_ = false;
    bool gone_ = false;
    bool startEchoed_ = false;
    bool feed_ = true;  // false while the start command's echo line is read
    bool missedFirst_ = false;  // the first echo was waited for in vain
};

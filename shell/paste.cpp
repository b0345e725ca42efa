// "Paste text" and "Paste text slowly": the clipboard to the board, line by
// line, in steps of the paste timer so that the window stays responsive. A
// paste is a job: it holds the link from its first line to its last.
#include "link/app_link.h"
#include "link/command_line.h"
#include "link/paste.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/timers.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "shell/typing.h"

namespace {
struct PasteJob {
    PasteSender sender;
    LinkHold hold;
};

PasteJob& Paste() {
    static PasteJob paste;
    return paste;
}

void EndPaste() {
    PasteJob& paste = Paste();
    paste.sender = PasteSender{};
    paste.hold.reset();
}
}  // namespace

void PasteToDevice(int delay_ms) {
    Link& link = AppLink();
    // Pasted into another job's bytes, the lines would break it (and the
    // job them): refused, as typed keys are.
    if (LinkRefuseConsole(link)) return;
    const QStringList lines = PasteLines(clipboard_get_text());
    const QString name = delay_ms > 0 ? QStringLiteral("the slow paste") : QStringLiteral("the paste");
    link.owner.Take(LinkJob::Paste, name, [&](LinkHold hold) {
        Paste().hold = std::move(hold);
        PasteStart(Paste().sender, lines, AppSettings().TxLineEnding, delay_ms);
        OnPasteStep();
    });
}

void OnPasteStep() {
    PasteJob& paste = Paste();
    // A paste whose hold is gone (the program stopped it) sends nothing more.
    const int pause = AppLink().owner.Holds(paste.hold) ? PasteStep(AppLink(), paste.sender) : -1;
    if (pause < 0) {
        timer_remove(WindowMain, TimerPasteStep);
        EndPaste();
    } else {
        timer_add(WindowMain, TimerPasteStep, pause);
    }
}

void StopConsoleWork() {
    EndPaste();
    LinkDropPrintSteps(AppLink());
}

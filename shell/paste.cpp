// "Paste text" and "Paste text slowly": the clipboard to the board, line by
// line, in steps of the paste timer so that the window stays responsive.
#include "link/app_link.h"
#include "link/command_line.h"
#include "link/paste.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/timers.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "shell/typing.h"

namespace {
PasteSender& Paste() {
    static PasteSender paste;
    return paste;
}
}  // namespace

void PasteToDevice(int delay_ms) {
    PasteStart(Paste(), PasteLines(clipboard_get_text()), AppSettings().TxLineEnding, delay_ms);
    OnPasteStep();
}

void OnPasteStep() {
    const int pause = PasteStep(AppLink(), Paste());
    if (pause < 0)
        timer_remove(WindowMain, TimerPasteStep);
    else
        timer_add(WindowMain, TimerPasteStep, pause);
}

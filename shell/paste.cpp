// "Paste text" and "Paste text slowly": the clipboard to the board, line by line.
#include "link/app_link.h"
#include "link/command_line.h"
#include "platform/clock.h"
#include "platform/gui/clipboard.h"
#include "shell/settings.h"
#include "shell/typing.h"

void PasteToDevice(int delay_ms) {
    const QString tx = AppSettings().TxLineEnding;
    for (const QString& line : PasteLines(clipboard_get_text())) {
        SendString(AppLink(), line + tx);
        if (delay_ms > 0) sleep_ms(delay_ms);
    }
}

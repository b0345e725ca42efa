#include "shell/transfer_setup.h"

#include "link/app_link.h"
#include "shell/notice.h"
#include "shell/settings.h"
#include "transfer/xmodem.h"

void TransferStartup() {
    XmodemHooks& hooks = TransferHooks();
    hooks.link = &AppLink();
    hooks.ShowNotice = ShowNotice;
    // Read when a transfer starts, so a changed setting applies to the next one.
    hooks.ReadSettings = [] {
        const Settings& s = AppSettings();
        XmodemSettings x;
        x.TrimFilesOnTransfer = s.TrimFilesOnTransfer != 0;
        x.FileTypesToTrim = s.FileTypesToTrim;
        x.PadWithSub = s.XmodemPadCharacter != 0;
        return x;
    };
}

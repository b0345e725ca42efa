// Telling the running link and terminal that settings changed.
#include "shell/settings_changed.h"

#include "link/app_link.h"
#include "shell/terminal_setup.h"

void SettingsChanged() {
    LinkSettingsChanged(AppLink());
    TerminalSettingsChanged();
}

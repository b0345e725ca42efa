// The macro buttons: saving the command line as a macro and sending one.
#include "link/app_link.h"
#include "link/command_line.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialogs.h"
#include "shell/main_window.h"
#include "shell/main_window_ids.h"
#include "shell/settings.h"
#include "shell/typing.h"
#include "shell/typing_internal.h"
#include "terminal/terminal_ids.h"

// Asks for a nickname and stores the command line's text under it. An empty or cancelled answer
// stores nothing and leaves the buttons alone. Otherwise any message SaveMacro returns is shown,
// and the buttons are relabelled.
void SaveMacroFromCommandLine() {
    Settings& s = AppSettings();
    const QString command = control_get_text(ControlCommandLine);
    const QString name = dialog_input(QStringLiteral("Macro"), QStringLiteral("Nickname for macro?"));
    if (name.isEmpty()) return;
    SaveMacroResult r = SaveMacro(s.Macros, name, command);
    if (!r.message.isEmpty()) dialog_message(QStringLiteral("Macro"), r.message);
    LabelMacroButtons();
}

// MacroText is given the clock reading along with the index. When it yields no text, nothing is
// sent and the focus stays where it was. Otherwise the text goes to the link and the focus returns
// to the terminal.
void SendMacro(int index) {
    if (std::optional<QString> text = MacroText(AppSettings().Macros, index, ReadClock())) {
        SendCommandAndPrint(AppLink(), *text);
        control_focus(ControlTerminal);
    }
}

// Draws the main window with a 12-point terminal font on a small screen into
// PNGs, to be looked at by eye: after a long echoed line and the prompt
// below it, and with the bar beside the terminal at the newest line after
// a screenful of lines:
//   xvfb-run -a -s "-screen 0 1024x700x24" terminal_shot AFTER_LONG_LINE.png NEWEST_LINE.png
#include <QApplication>
#include <QPixmap>

#include <cstdio>

#include "platform/gui/windows.h"
#include "program_harness.h"
#include "shell/shell_ids.h"
#include "terminal/terminal.h"
#include "terminal/terminal_state.h"

namespace {
bool Save(const char* path) {
    // The view follows the cursor once per frame: give it a few.
    ProgramRun::pump(300);
    return window_get(WindowMain)->grab().save(QString::fromLocal8Bit(path));
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s AFTER_LONG_LINE.png NEWEST_LINE.png\n", argv[0]);
        return 2;
    }
    EnsureApplication();
    ProgramRun run(QStringLiteral("[General]\nShow full menus = 1\n[VTterminal]\nFont size = 12\n"));
    ProgramRun::pump(1500);  // the start-up lines
    const int columns = Terminal().TerminalColumns;
    // A line typed at the prompt echoes character by character.
    const QString typed = QStringLiteral("PRINT \"") + QString(columns - 11, u'x') + u'"';
    WriteToTerminal(QStringLiteral("> "));
    for (QChar c : typed) {
        WriteToTerminal(QString(c));
        ProgramRun::pump(5);
    }
    WriteToTerminal(QStringLiteral("\r\n") + QString(columns - 11, u'x') + QStringLiteral("\r\n> PRINT"));
    if (!Save(argv[1])) return 1;
    for (int i = 1; i <= 60; ++i) WriteToTerminal(QStringLiteral("\r\nline %1").arg(i));
    WriteToTerminal(QStringLiteral("\r\n> "));
    if (!Save(argv[2])) return 1;
    return 0;
}

// The program's one terminal.
#include "terminal/terminal.h"

TerminalState& Terminal() {
    // Reset in place by TerminalInit, never replaced: references to it stay
    // valid for the whole run.
    static TerminalState terminal;
    static const bool ready = (TerminalInit(terminal, TerminalSettings{}), true);
    (void)ready;
    return terminal;
}

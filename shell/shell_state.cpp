/*
 * Holds the process's single ShellState, built on first use.
 */
#include "shell/shell_state.h"

ShellState& Shell() {
    static ShellState s;
    return s;
}

#pragma once
// The main loop's dispatch: by window, then event code, then object number.
#include "platform/events.h"

void DispatchEvent(const ShellEvent& e);
// Raises the main window and gives the terminal the keyboard focus, unless
// "Don't grab focus" is set.
void BringMainWindowToFront();

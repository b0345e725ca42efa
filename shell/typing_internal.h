#pragma once
// What the typing files share: raw bytes to the board, one clock reading for
// a whole expansion, and the canvas's mouse events.
#include <QByteArray>

#include "link/command_line.h"
#include "platform/events.h"

void SendBytes(const QByteArray& bytes);
ClockReading ReadClock();
// Clicks, button-up, the pop-up menu and the wheel of the terminal canvas.
void OnTerminalMouseEvent(const ShellEvent& e);

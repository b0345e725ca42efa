#pragma once
// Object, timer and event numbers of the terminal, in one place.

// Controls of the main window that belong to the terminal.
constexpr int ControlTerminal = 33;        // the terminal canvas
constexpr int ImageTerminalScroll = 34;    // canvas region copied while scrolling
constexpr int ControlTerminalFrame = 35;   // the frame around the canvas
constexpr int ControlScrollbar = 36;       // scroll-back position
constexpr int ControlSizeText = 259;       // "101 x 40 char, ..." label
constexpr int ControlTerminalView = 262;   // inside the frame: shows the canvas, scrolled when the screen is too small

// Setup menu items.
constexpr int MenuItemTerminalSize = 37;
constexpr int MenuItemDefaultTerminalSize = 38;

// Main-window timer that blinks the cursor, and its period.
constexpr int TimerCursorBlink = 144;
constexpr int CursorBlinkIntervalMs = 400;

// Posted to the main loop (window 0, object 0) with a reply of the terminal
// for the board (cursor-position report) carried in the event's text; the
// shell posts it from the terminal's reply hook.
constexpr int EventTerminalReply = 65540;

// Canvas wheel events (window 0, control event, object 33). The number of
// notches travels in the event's `key` field until the event record has a
// field of its own for it.
constexpr int NotifyWheel = 65546;

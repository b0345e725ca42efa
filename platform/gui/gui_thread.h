#pragma once
// Widgets and dialogs belong to the GUI thread. A call from a worker is a
// fault that Qt may turn into a crash or a hang only now and then, so the
// dialog and control calls check the thread: under VELK_GUI_THREAD_FATAL
// (set by every test program) such a call aborts at once, otherwise it is
// logged.

// Environment variable that makes a call off the GUI thread abort.
constexpr char GuiThreadFatalVariable[] = "VELK_GUI_THREAD_FATAL";

// True on the GUI thread, and while no application object exists yet.
bool on_gui_thread();
// Called first by every dialog and control call; `what` names it.
void gui_thread_only(const char* what);

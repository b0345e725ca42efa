#pragma once
// The notice window (229): a short message in a small window that the user
// cannot close, optionally closing itself after a time, optionally with an
// "Abort transafer" button that stops a program upload. At most one exists.
#include <QString>

#include "platform/events.h"

// time_ms > 0 closes the notice after that time; 0 or below leaves it open.
void ShowNotice(const QString& text, int time_ms, int with_abort);
// Closes the notice when it is open and stops its timer.
void CloseNotice();
bool NoticeOpen();
// Tick of TimerNoticeClose (230).
void OnNoticeTimer();
// Events of window 229 (the abort button).
void OnNoticeEvent(const ShellEvent& e);

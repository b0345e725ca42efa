#pragma once
// The system clipboard, text only. GUI thread only.
#include <QString>

void clipboard_set_text(const QString& text);
// The primary selection of X11 (what a middle click pastes in other
// programs), where the system has one; elsewhere nothing happens.
void clipboard_set_selection_text(const QString& text);
QString clipboard_get_text();

#pragma once
// The system clipboard, text only. GUI thread only.
#include <QString>

void clipboard_set_text(const QString& text);
QString clipboard_get_text();

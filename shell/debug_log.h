#pragma once
// The debug log: lines that other parts report while "Debug mode" is on,
// kept in memory until "Copy log data" puts them on the clipboard. Appends
// come from the GUI thread and from worker threads; each append and the
// copy-and-empty is one step under the log's lock.
#include <QString>

// Appends the text and LF when DebugMode is not 0. Any thread.
void AppendDebugLog(const QString& text);
// The whole log, emptied in the same step. Any thread.
QString TakeDebugLog();
// Menu item "Copy log data": the log onto the clipboard, then empty. GUI thread.
void CopyDebugLog();

#pragma once
// The file manager's end-to-end tests: pressing its buttons and finding a
// board file's row in its list.
#include <QString>
#include <QStringList>

#include "filemanager/file_manager_ids.h"
#include "filemanager/file_manager_state.h"
#include "platform/events.h"
#include "program_harness.h"

inline void Press(int control) { ProgramRun::post(WindowFileManager, control, NotifyClick); }

// The row whose first or last word is `name`, or -1.
inline int BoardRow(const QString& name) {
    const QStringList lines = FileManager().DeviceFileLines;
    for (int i = 0; i < lines.size(); ++i) {
        const QStringList words = lines[i].split(u' ', Qt::SkipEmptyParts);
        if (!words.isEmpty() && (words.first() == name || words.last() == name)) return i;
    }
    return -1;
}

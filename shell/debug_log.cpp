#include "shell/debug_log.h"

#include <mutex>

#include "platform/gui/clipboard.h"
#include "shell/settings.h"

namespace {
std::mutex g_lock;
QString g_log;  // DebugLogText
}  // namespace

void AppendDebugLog(const QString& text) {
    // DebugMode is read once at start and never changes during a run.
    if (AppSettings().DebugMode == 0) return;
    std::lock_guard lock(g_lock);
    g_log += text;
    g_log += u'\n';
}

QString TakeDebugLog() {
    std::lock_guard lock(g_lock);
    QString out;
    out.swap(g_log);
    return out;
}

void CopyDebugLog() { clipboard_set_text(TakeDebugLog()); }

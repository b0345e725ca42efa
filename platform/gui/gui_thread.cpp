/*
 * Compares the calling thread with the application object's thread, so gui_thread_only can warn or
 * abort on a mismatch.
 */
#include "platform/gui/gui_thread.h"

#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>

bool on_gui_thread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void gui_thread_only(const char* what) {
    if (on_gui_thread()) return;
    // Read once, on the first call made off the GUI thread; later changes to the environment are
    // not seen.
    static const bool fatal = qEnvironmentVariableIsSet(GuiThreadFatalVariable);
    if (fatal) qFatal("%s called off the GUI thread", what);
    qWarning("%s called off the GUI thread", what);
}

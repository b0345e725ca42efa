// Leaves Qt's own threads and Qt-guarded calls out of a ThreadSanitizer build.
#include "platform/thread_checker.h"

#if defined(__SANITIZE_THREAD__)
#define VELK_THREAD_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELK_THREAD_CHECKER 1
#endif
#endif

#ifdef VELK_THREAD_CHECKER

#include <QMetaMethod>
#include <QObject>
#include <QThread>

#include <limits.h>
#include <pthread.h>

#include <cstdint>

extern "C" {
void __tsan_ignore_thread_begin();
void __tsan_ignore_thread_end();
// Named by the link options of velk_platform_core, so that every program of
// a checker build holds this file and its start-up registration.
extern const int velk_thread_checker_anchor;
const int velk_thread_checker_anchor = 1;
}

// Qt's hook for watching every signal, the one its own test library uses
// (declared in Qt's private qobject_p.h, which Debian ships apart).
struct QSignalSpyCallbackSet {
    using BeginCallback = void (*)(QObject* caller, int signal_or_method_index, void** argv);
    using EndCallback = void (*)(QObject* caller, int signal_or_method_index);
    BeginCallback signal_begin_callback;
    BeginCallback slot_begin_callback;
    EndCallback signal_end_callback;
    EndCallback slot_end_callback;
};
void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* callback_set);

namespace {

pthread_key_t g_left_out;
int g_started_signal = -1;

// Thread-specific destructors run in rounds as a thread ends: Qt frees the
// thread's own data in the first, the checker ends the thread in the last.
// The thread is checked again just before that, as the checker requires.
constexpr uintptr_t kRoundsLeftOut = PTHREAD_DESTRUCTOR_ITERATIONS - 1;

void end_leaving_out(void* rounds) {
    const auto left = reinterpret_cast<uintptr_t>(rounds);
    if (left > 1) {
        pthread_setspecific(g_left_out, reinterpret_cast<void*>(left - 1));
        return;
    }
    __tsan_ignore_thread_end();
}

// QThread::started is emitted on the new thread itself, before its run().
void on_signal(QObject* sender, int signal, void**) {
    if (signal != g_started_signal || !qobject_cast<QThread*>(sender)) return;
    if (pthread_getspecific(g_left_out)) return;
    __tsan_ignore_thread_begin();
    pthread_setspecific(g_left_out, reinterpret_cast<void*>(kRoundsLeftOut));
}

QSignalSpyCallbackSet g_callbacks{on_signal, nullptr, nullptr, nullptr};

// The spy receives a signal's number among the signals of the class and its
// bases, not its method number.
int started_signal_number() {
    const int method = QMetaMethod::fromSignal(&QThread::started).methodIndex();
    int signals_before = 0;
    for (int i = 0; i < method; ++i)
        if (QThread::staticMetaObject.method(i).methodType() == QMetaMethod::Signal) ++signals_before;
    return signals_before;
}

// Before main(): Qt starts its X11 reader while the application object is
// being made, and every test program makes its own.
[[maybe_unused]] const bool g_registered = [] {
    if (pthread_key_create(&g_left_out, end_leaving_out) != 0) return false;
    g_started_signal = started_signal_number();
    qt_register_signal_spy_callbacks(&g_callbacks);
    return true;
}();

}  // namespace

QtGuardedCall::QtGuardedCall() { __tsan_ignore_thread_begin(); }
QtGuardedCall::~QtGuardedCall() { __tsan_ignore_thread_end(); }
bool thread_checker_built_in() { return true; }

#else

QtGuardedCall::QtGuardedCall() = default;
QtGuardedCall::~QtGuardedCall() = default;
bool thread_checker_built_in() { return false; }

#endif

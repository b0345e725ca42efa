// Runs one case for the thread-checker test: either a race on data of its
// own made through Qt's copies and frees (the checker must report it), or
// only Qt's own machinery under load (the checker must stay silent). Exits 0,
// 3 when the case could not set up what it exercises, or the checker's code
// when it reported.
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QString>
#include <QTimer>

#include <dirent.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/events.h"
#include "platform/gui/event_loop.h"

namespace {

// Raised by one thread when its part is done. Relaxed on purpose: the
// checker sees no order through it, as with data handed over without a lock
// or a queue.
std::atomic<bool> g_first_done{false};

void first_done() { g_first_done.store(true, std::memory_order_relaxed); }
void wait_first() {
    while (!g_first_done.load(std::memory_order_relaxed)) std::this_thread::yield();
}

// The GUI thread copies a byte array's bytes (a memcpy inside Qt), then a
// worker fills them (a memset inside Qt).
int bytes_copied_then_filled() {
    QByteArray shared(4096, 'a');
    std::thread worker([&] {
        wait_first();
        shared.fill('b');
    });
    const QByteArray copy(shared.constData(), shared.size());
    first_done();
    worker.join();
    return copy.isEmpty() ? 3 : 0;
}

// The GUI thread copies the characters of a string a worker holds by
// reference, then the worker assigns over it (its block freed inside Qt).
int string_copied_then_freed() {
    QString shared(300, u'x');
    const QString replacement(200, u'y');
    std::thread worker([&] {
        wait_first();
        shared = replacement;
    });
    const QString copy(shared.constData(), shared.size());
    first_done();
    worker.join();
    return copy.isEmpty() ? 3 : 0;
}

// A worker drops its own copy of a string; the GUI thread then assigns over
// the last one, and Qt frees the block after its own decrement of the count.
int copy_dropped_on_a_worker() {
    QString kept(300, u'x');
    const QString replacement(200, u'y');
    std::thread worker([copy = kept]() mutable {
        copy = QString();
        first_done();
    });
    wait_first();
    kept = replacement;
    worker.join();
    return 0;
}

int pooled_threads() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* e = readdir(tasks)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name.rfind("Thread (pooled", 0) == 0) ++count;
        }
        closedir(tasks);
    }
    return count;
}

// Large fills and conversions, which Qt spreads over its thread pool.
int painting_on_qts_thread_pool(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QImage canvas(1200, 900, QImage::Format_ARGB32_Premultiplied);
    for (int round = 0; round < 20; ++round) {
        QPainter p(&canvas);
        QLinearGradient shade(0, 0, canvas.width(), canvas.height());
        shade.setColorAt(0, QColor(round * 10, 0, 0));
        shade.setColorAt(1, Qt::blue);
        p.fillRect(canvas.rect(), shade);
        p.end();
        const QImage converted = canvas.convertToFormat(QImage::Format_RGB888);
        if (converted.isNull()) return 3;
    }
    return pooled_threads() > 0 ? 0 : 3;
}

// Workers post through the program's event queue (each post that wakes the
// loop goes into Qt's posted-event list) while the GUI thread drains it and
// posts events of Qt's own kind to itself.
int posts_from_workers(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    constexpr int kWorkers = 4, kEach = 400;
    int received = 0;
    QObject target;
    event_loop_install([&](const ShellEvent& e) {
        if (e.call) e.call();
        // Urgent ones go in before the waiting wake-ups, moving them along.
        QCoreApplication::postEvent(&target, new QEvent(QEvent::User), Qt::HighEventPriority);
        QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
        if (++received == kWorkers * kEach) QCoreApplication::quit();
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([] {
            // Each waits for its call to have run, so most calls wake the loop.
            for (int i = 0; i < kEach; ++i) RunOnGuiThread([] {}, nullptr);
        });
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    app.exec();
    for (std::thread& t : workers) t.join();
    event_loop_reset();
    return received == kWorkers * kEach ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "";
    if (which == "bytes-copied-then-filled") return bytes_copied_then_filled();
    if (which == "string-copied-then-freed") return string_copied_then_freed();
    if (which == "copy-dropped-on-a-worker") return copy_dropped_on_a_worker();
    if (which == "painting-on-qts-thread-pool") return painting_on_qts_thread_pool(argc, argv);
    if (which == "posts-from-workers") return posts_from_workers(argc, argv);
    std::fprintf(stderr, "thread_checker_probe: unknown case %s\n", which.c_str());
    return 2;
}

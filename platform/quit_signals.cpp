/*
 * Turns SIGINT and SIGTERM into a close request through a pipe: the handler only writes a byte,
 * and a notifier on the read end, running in the event loop, drains the pipe and posts
 * EventCloseRequest to the event queue.
 */
#include "platform/quit_signals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "platform/events.h"

namespace {
int g_pipe[2] = {-1, -1};

void on_signal(int) {
    char c = 1;
    // Only async-signal-safe work here: one byte into the pipe.
    [[maybe_unused]] ssize_t n = write(g_pipe[1], &c, 1);
}
}  // namespace

void quit_signals_install() {
    std::signal(SIGPIPE, SIG_IGN);
    // A repeated call keeps the first pipe and notifier.
    if (g_pipe[0] >= 0) return;
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char buf[16];
        while (read(g_pipe[0], buf, sizeof buf) > 0) {
        }
        ShellEvent e;
        e.code = EventCloseRequest;
        event_queue().post(std::move(e));
    });
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

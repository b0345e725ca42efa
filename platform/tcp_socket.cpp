/*
 * Opens and drives non-blocking TCP client sockets with POSIX calls. tcp_connect turns a host and
 * port into addresses, first by a numeric parse and otherwise by a look-up on a detached thread.
 * It then tries the addresses in order until one connects, all under one deadline. Every wait is a
 * poll or condition wait of at most kSliceMs, so an abort flag is seen within about 100 ms. The
 * other calls never block, except tcp_send, which waits for room until its own deadline.
 */
#include "platform/tcp_socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kSliceMs = 100;

// A steady clock, so a change of the wall-clock time does not move any deadline.
int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool aborted(const std::atomic<bool>* abort) { return abort && abort->load(); }

// Why a connect failed, in plain words.
QString connect_reason(int err) {
    switch (err) {
    case ECONNREFUSED:
        return QStringLiteral("connection refused: nothing listens on that port");
    case ETIMEDOUT:
        return QStringLiteral("no answer: the board is off or the address is wrong");
    case EHOSTUNREACH:
    case ENETUNREACH:
        return QStringLiteral("the address cannot be reached from this computer");
    default:
        return QString::fromLocal8Bit(strerror(err));
    }
}

// A look-up runs on a thread of its own so that it can be given up at the
// deadline; the thread then finishes alone and frees the result itself.
struct Lookup {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    int rc = 0;
    addrinfo* result = nullptr;
};

addrinfo hints_for(int flags) {
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    return hints;
}

// nullptr when the look-up failed or ran out of time (reason in *error).
addrinfo* resolve(const QByteArray& host, const QByteArray& service, int64_t deadline,
                  const std::atomic<bool>* abort, QString* error) {
    addrinfo* result = nullptr;
    addrinfo numeric = hints_for(AI_NUMERICHOST | AI_NUMERICSERV);
    if (getaddrinfo(host.constData(), service.constData(), &numeric, &result) == 0) return result;

    auto lookup = std::make_shared<Lookup>();
    // The thread holds its own host, service and share of lookup, so it may outlive this call.
    std::thread([lookup, host, service] {
        addrinfo hints = hints_for(AI_NUMERICSERV);
        addrinfo* res = nullptr;
        const int rc = getaddrinfo(host.constData(), service.constData(), &hints, &res);
        std::lock_guard lock(lookup->mutex);
        if (lookup->abandoned) {
            if (res) freeaddrinfo(res);
        } else {
            lookup->rc = rc;
            lookup->result = res;
        }
        lookup->done = true;
        lookup->cv.notify_all();
    }).detach();

    std::unique_lock lock(lookup->mutex);
    while (!lookup->done) {
        const int64_t left = deadline - now_ms();
        if (left <= 0 || aborted(abort)) {
            lookup->abandoned = true;
            if (error) *error = QStringLiteral("the name could not be looked up in time");
            return nullptr;
        }
        // Waits at most kSliceMs at a time so that the abort flag is checked between slices; with
        // 250 ms left it waits 100, 100 and 50 ms.
        lookup->cv.wait_for(lock, std::chrono::milliseconds(std::min<int64_t>(left, kSliceMs)));
    }
    if (lookup->rc != 0) {
        if (error) *error = QStringLiteral("the name is not known: ") + QString::fromLocal8Bit(gai_strerror(lookup->rc));
        return nullptr;
    }
    return lookup->result;
}

// Connects one address before the deadline; the socket or -1.
int connect_one(const addrinfo* a, int64_t deadline, const std::atomic<bool>* abort, QString* error) {
    // The socket is non-blocking from the start, so connect returns EINPROGRESS at once and the
    // wait below can keep to the deadline and the abort flag.
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
        if (error) *error = QString::fromLocal8Bit(strerror(errno));
        return -1;
    }
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
        if (error) *error = connect_reason(errno);
        ::close(fd);
        return -1;
    }
    for (;;) {
        struct pollfd p {fd, POLLOUT, 0};
        const int64_t left = deadline - now_ms();
        if (left <= 0 || aborted(abort)) {
            if (error) *error = connect_reason(ETIMEDOUT);
            ::close(fd);
            return -1;
        }
        const int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kSliceMs)));
        // Either a poll error other than EINTR or the socket becoming writable ends the wait;
        // SO_ERROR below then tells whether the connect worked.
        if (r < 0 && errno != EINTR) break;
        if (r > 0) break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) {
        if (error) *error = connect_reason(err);
        ::close(fd);
        return -1;
    }
    int one = 1;
    // Disables Nagle's algorithm so that short messages go out at once; a failure here is ignored.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

int tcp_connect(const QString& host, int port, int timeout_ms, QString* error,
                const std::atomic<bool>* abort) {
    // A negative timeout counts as 0, so only the steps that finish at once can succeed.
    const int64_t deadline = now_ms() + std::max(timeout_ms, 0);
    if (host.trimmed().isEmpty() || port <= 0 || port > 65535) {
        if (error) *error = QStringLiteral("the address or the port number is not valid");
        return -1;
    }
    addrinfo* list = resolve(host.trimmed().toUtf8(), QByteArray::number(port), deadline, abort, error);
    if (!list) return -1;
    int fd = -1;
    // Tries each address in turn until one connects; each failure overwrites *error, so the reason
    // given is that of the last address tried.
    for (const addrinfo* a = list; a && fd < 0; a = a->ai_next) fd = connect_one(a, deadline, abort, error);
    freeaddrinfo(list);
    return fd;
}

int tcp_poll(int fd) {
    if (fd < 0) return TcpEventClosed;
    struct pollfd p {fd, POLLIN, 0};
    // Nothing readable. poll also reports a hang-up or an error as an event, and the peek below
    // turns that into Closed.
    if (poll(&p, 1, 0) <= 0) return TcpEventNothing;
    char c;
    // MSG_PEEK leaves the byte in place for tcp_receive; 0 bytes means the peer closed its side.
    const ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return TcpEventData;
    if (n == 0) return TcpEventClosed;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return TcpEventNothing;
    return TcpEventClosed;
}

int tcp_available(int fd) {
    const int event = tcp_poll(fd);
    if (event == TcpEventClosed) return TcpFailed;
    if (event == TcpEventNothing) return 0;
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) != 0) return TcpFailed;
    // When tcp_poll saw data but FIONREAD reports 0, the result is 1, so a data event is never
    // reported as nothing waiting.
    return std::max(n, 1);
}

int tcp_receive(int fd, char* buffer, int max) {
    if (fd < 0) return TcpFailed;
    if (max <= 0) return 0;
    for (;;) {
        const ssize_t n = recv(fd, buffer, static_cast<size_t>(max), MSG_DONTWAIT);
        if (n > 0) return static_cast<int>(n);
        // recv returns 0 only when the peer closed, and that is reported as TcpFailed so that 0
        // can mean nothing waiting.
        if (n == 0) return TcpFailed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return TcpFailed;
    }
}

int tcp_send(int fd, const char* data, int count, int timeout_ms, const std::atomic<bool>* abort) {
    if (fd < 0) return TcpFailed;
    const int64_t deadline = now_ms() + std::max(timeout_ms, 0);
    int done = 0;
    while (done < count) {
        // send may take fewer bytes than asked, and the loop continues from done. MSG_NOSIGNAL
        // keeps a broken connection from raising SIGPIPE.
        const ssize_t n = send(fd, data + done, static_cast<size_t>(count - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return TcpFailed;
        const int64_t left = deadline - now_ms();
        // On timeout or abort, the count already sent is returned, which may be less than count.
        if (left <= 0 || aborted(abort)) break;
        struct pollfd p {fd, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kSliceMs)));
    }
    return done;
}

void tcp_close(int fd) {
    if (fd >= 0) ::close(fd);
}

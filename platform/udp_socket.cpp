// UDP sockets on POSIX for TFTP: bound sockets, datagrams, waits, addresses.
#include "platform/udp_socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ifaddrs.h>
#include <memory>
#include <mutex>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Callers pass errno taken right after the failing call, before anything else can change it.
QString errno_text(int err) { return QString::fromLocal8Bit(strerror(err)); }

// Both values come in host order and go out in network order: 0xC0A80114 is stored as the bytes C0
// A8 01 14.
sockaddr_in to_sockaddr(uint32_t ip, uint16_t port) {
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(port);
    return a;
}

// A name look-up on a thread of its own, so that it can be given up at the
// deadline; an abandoned look-up finishes alone.
struct Lookup {
    std::mutex mutex;
    std::condition_variable cv;
    // Set only by the look-up thread, under the mutex, after rc and ip are final.
    bool done = false;
    int rc = 0;
    uint32_t ip = 0;
};

}  // namespace

bool udp_resolve(const QString& host, int timeout_ms, uint32_t* ip, QString* error) {
    const QByteArray name = host.trimmed().toUtf8();
    // A host that is empty or only blanks fails at once, without starting a thread.
    if (name.isEmpty()) {
        if (error) *error = QStringLiteral("no address");
        return false;
    }
    in_addr numeric {};
    if (inet_pton(AF_INET, name.constData(), &numeric) == 1) {
        *ip = ntohl(numeric.s_addr);
        return true;
    }
    // The detached thread holds its own reference, so after a timeout returns from here the Lookup
    // and the name copy live on until getaddrinfo ends.
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, name] {
        addrinfo hints {};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* res = nullptr;
        const int rc = getaddrinfo(name.constData(), nullptr, &hints, &res);
        std::lock_guard lock(lookup->mutex);
        lookup->rc = rc;
        // Only the first address is taken; success with no list becomes EAI_NONAME, so the caller
        // still gets a reason.
        if (rc == 0 && res) {
            lookup->ip = ntohl(reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
        } else if (rc == 0) {
            lookup->rc = EAI_NONAME;
        }
        if (res) freeaddrinfo(res);
        lookup->done = true;
        lookup->cv.notify_all();
    }).detach();
    std::unique_lock lock(lookup->mutex);
    // The predicate covers a notify sent before the wait starts. A negative timeout becomes 0, so
    // only an already finished look-up succeeds.
    if (!lookup->cv.wait_for(lock, std::chrono::milliseconds(std::max(timeout_ms, 0)),
                             [&] { return lookup->done; })) {
        if (error) *error = QStringLiteral("name look-up timed out");
        return false;
    }
    if (lookup->rc != 0) {
        // rc is a getaddrinfo code, so gai_strerror gives its text, not strerror.
        if (error) *error = QString::fromLocal8Bit(gai_strerror(lookup->rc));
        return false;
    }
    *ip = lookup->ip;
    return true;
}

int udp_open(const QString& local_ip, int local_port, QString* error) {
    uint32_t ip = INADDR_ANY;
    if (!local_ip.trimmed().isEmpty()) {
        in_addr a {};
        if (inet_pton(AF_INET, local_ip.trimmed().toLatin1().constData(), &a) != 1) {
            if (error) *error = QStringLiteral("not an IPv4 address");
            return -1;
        }
        ip = ntohl(a.s_addr);
    }
    // Both inputs are checked before socket(), so bad input leaves no descriptor; port 0 lets the
    // kernel pick one, which udp_local_port reports.
    if (local_port < 0 || local_port > 65535) {
        if (error) *error = QStringLiteral("bad port number");
        return -1;
    }
    // Non-blocking, so sends and receives never stall; waiting is done by poll in udp_wait and
    // udp_send_to.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = errno_text(errno);
        return -1;
    }
    const sockaddr_in a = to_sockaddr(ip, static_cast<uint16_t>(local_port));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        if (error) *error = errno_text(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

int udp_local_port(int fd) {
    sockaddr_in a {};
    socklen_t len = sizeof a;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

bool udp_send_to(int fd, const UdpAddress& to, const char* data, int count, QString* error) {
    const sockaddr_in a = to_sockaddr(to.ip, to.port);
    // A full send queue clears within moments; give it a second at most.
    for (int tries = 0; tries < 10; ++tries) {
        const ssize_t n = sendto(fd, data, static_cast<size_t>(std::max(count, 0)), MSG_NOSIGNAL | MSG_DONTWAIT,
                                 reinterpret_cast<const sockaddr*>(&a), sizeof a);
        if (n == count) return true;
        // A short count ends the loop and is reported as not sent.
        if (n >= 0) break;
        // An interrupted call is tried again at once and still uses up one of the ten tries.
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) {
            if (error) *error = errno_text(errno);
            return false;
        }
        struct pollfd p {fd, POLLOUT, 0};
        // The result of poll is not checked: the next sendto decides.
        poll(&p, 1, 100);
    }
    if (error) *error = QStringLiteral("the datagram could not be sent");
    return false;
}

int udp_wait(int fd, int timeout_ms) {
    struct pollfd p {fd, POLLIN, 0};
    // poll treats -1 as no limit, so clamping makes a negative timeout a check that returns at
    // once.
    const int r = poll(&p, 1, std::max(timeout_ms, 0));
    if (r < 0) return errno == EINTR ? 0 : UdpFailed;
    if (r == 0) return 0;
    // Waiting data wins over any error flag in the same result, so it can still be read; POLLHUP
    // alone gives 0.
    if (p.revents & POLLIN) return 1;
    return (p.revents & (POLLERR | POLLNVAL)) ? UdpFailed : 0;
}

int udp_receive_from(int fd, char* buffer, int max, UdpAddress* from) {
    for (;;) {
        sockaddr_in a {};
        socklen_t len = sizeof a;
        // The kernel cuts a datagram longer than max and drops the rest; n is the number of bytes
        // copied.
        const ssize_t n = recvfrom(fd, buffer, static_cast<size_t>(std::max(max, 0)), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&a), &len);
        if (n >= 0) {
            if (from) {
                from->ip = a.sin_family == AF_INET ? ntohl(a.sin_addr.s_addr) : 0;
                from->port = a.sin_family == AF_INET ? ntohs(a.sin_port) : 0;
            }
            return static_cast<int>(n);
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return UdpNothing;
        // An ICMP error queued on the socket: it is taken by this call, and
        // the datagrams behind it are still there.
        if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH) continue;
        return UdpFailed;
    }
}

// Negative descriptors, such as -1 from a failed udp_open, are ignored.
void udp_close(int fd) {
    if (fd >= 0) ::close(fd);
}

QString net_ip_to_text(uint32_t ip) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(ip >> 24)
        .arg((ip >> 16) & 0xFF)
        .arg((ip >> 8) & 0xFF)
        .arg(ip & 0xFF);
}

QStringList net_local_ip_list() {
    QStringList out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // Entries without an address, non-IPv4 entries and interfaces that are down are skipped.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
        const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        const QString text = net_ip_to_text(ntohl(a->sin_addr.s_addr));
        // An address seen on more than one entry is listed only once.
        if (!out.contains(text)) out << text;
    }
    freeifaddrs(list);
    return out;
}

// Loopback TCP server with poll(2); refuses connections that are not this user's.
#include "platform/loopback_server.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Keeps the descriptor's other flags and adds O_NONBLOCK. False if either fcntl call fails. With
// it, accept4 on the listening socket returns -1 instead of waiting when no connection is queued.
bool set_nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

QString ip_text(quint32 host_order) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg((host_order >> 24) & 0xFF)
        .arg((host_order >> 16) & 0xFF)
        .arg((host_order >> 8) & 0xFF)
        .arg(host_order & 0xFF);
}

// /proc/net/tcp writes an IPv4 address as the 32-bit value in memory order,
// in hex: 127.0.0.1 is "0100007F" on a little-endian machine.
QByteArray proc_address(quint32 host_order, int port) {
    // The port is printed as a host-order number: port 8080 gives "1F90". Both parts are
    // zero-padded and upper-cased, so they compare with the table's fields as text.
    const quint32 net = htonl(host_order);
    return QByteArray::number(net, 16).rightJustified(8, '0').toUpper() + ':' +
           QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
}

}  // namespace

// Finds the uid that owns the peer's end of a connection. The peer's socket shows up in the table
// with its own address as local and ours as remote. Returns nullopt when no row matches or the row
// cannot be read.
std::optional<uid_t> peer_uid_from_table(const QByteArray& table, quint32 local_ip, int local_port,
                                         quint32 peer_ip, int peer_port) {
    // The two addresses are swapped on purpose, so that the row found is the peer's socket and not
    // our accepted one.
    const QByteArray want_local = proc_address(peer_ip, peer_port);
    const QByteArray want_remote = proc_address(local_ip, local_port);
    const QList<QByteArray> lines = table.split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        // simplified() trims leading blanks and collapses runs of spaces, so splitting on one
        // space gives the fields in order, with f[0] being the "sl" entry.
        const QList<QByteArray> f = lines[i].simplified().split(' ');
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        if (f.size() < 10) continue;
        if (f[1].toUpper() != want_local || f[2].toUpper() != want_remote) continue;
        // A socket its program has closed belongs to no file any more (inode
        // 0): the table then shows uid 0 whoever owned it.
        if (f[9] == "0") return std::nullopt;
        bool ok = false;
        // The uid column is decimal. A field that is not a number gives nullopt rather than a uid.
        const uint uid = f[7].toUInt(&ok);
        if (ok) return static_cast<uid_t>(uid);
        return std::nullopt;
    }
    return std::nullopt;
}

// Handles IPv4 only: any other family gives nullopt. The addresses are turned back to host order
// because that is what peer_uid_from_table expects.
std::optional<uid_t> loopback_peer_uid(int client) {  // a descriptor
    sockaddr_in local {}, peer {};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(client, reinterpret_cast<sockaddr*>(&local), &ll) != 0) return std::nullopt;
    if (getpeername(client, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) return std::nullopt;
    if (local.sin_family != AF_INET || peer.sin_family != AF_INET) return std::nullopt;
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return peer_uid_from_table(f.readAll(), ntohl(local.sin_addr.s_addr), ntohs(local.sin_port),
                               ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port));
}

LoopbackServer::~LoopbackServer() { close(); }

bool LoopbackServer::listen(int port, QString* error) {
    close();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    const int one = 1;
    // The result is not checked, so failing to set SO_REUSEADDR does not stop the listen.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
        !set_nonblocking(fd)) {
        // errno comes from whichever of bind, listen or fcntl failed first.
        if (error) *error = QString::fromLocal8Bit(strerror(errno));
        ::close(fd);
        return false;
    }
    socklen_t len = sizeof addr;
    // With port 0 the kernel picks the port, and port_ gets the real number from here.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    listen_fd_ = fd;
    port_ = ntohs(addr.sin_port);
    return true;
}

// Takes the same mutex as send, so a close from another thread waits for a send in progress to
// finish. After that, send sees fd_ at -1 and returns -1.
void LoopbackConnection::close() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool LoopbackConnection::closed() {
    std::lock_guard lock(mutex_);
    return fd_ < 0;
}

// A connection that is not in clients_, such as one already dropped, is left alone. So dropping
// the same connection twice does nothing.
void LoopbackServer::drop(const ConnectionPtr& client) {
    auto it = std::find(clients_.begin(), clients_.end(), client);
    if (it == clients_.end()) return;
    clients_.erase(it);
    client->close();
}

// Queued events are discarded too. Connections still held elsewhere stay valid objects but report
// closed().
void LoopbackServer::close() {
    for (const ConnectionPtr& c : clients_) c->close();
    clients_.clear();
    pending_.clear();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
}

// Hands out queued events one per call before polling again. A negative timeout waits without
// limit. Timeout, a poll error or a readable wake_fd all give an empty event without accepting or
// reading, so another thread can end the wait by making wake_fd readable.
ServerEvent LoopbackServer::poll_event(int timeout_ms, int wake_fd) {
    if (!pending_.empty()) {
        ServerEvent e = std::move(pending_.front());
        pending_.erase(pending_.begin());
        return e;
    }
    if (listen_fd_ < 0) return {};
    std::vector<pollfd> fds;
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const ConnectionPtr& c : clients_) fds.push_back({c->fd(), POLLIN, 0});
    const size_t client_end = fds.size();
    if (wake_fd >= 0) fds.push_back({wake_fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), timeout_ms < 0 ? -1 : timeout_ms) <= 0) return {};
    // wake_fd sits just after the clients, at index client_end.
    if (client_end < fds.size() && fds[client_end].revents) return {};

    // An accepted or refused connection returns at once. Clients that were ready in the same poll
    // are still ready, so the next call reads them.
    if (fds[0].revents & POLLIN) {
        sockaddr_in peer {};
        socklen_t len = sizeof peer;
        const int c = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c >= 0) {
            const int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ServerEvent e;
            e.peer = ip_text(ntohl(peer.sin_addr.s_addr));
            // Only connections of this user are taken: one whose owner cannot
            // be told (its program closed or reset it before this accept) is
            // refused too, since it may have left bytes behind.
            const std::optional<uid_t> uid = loopback_peer_uid(c);
            if (!uid || *uid != getuid()) {
                ::close(c);
                e.kind = ServerEventRefused;
                e.note = uid ? QStringLiteral("a connection from another user (uid %1) was refused").arg(*uid)
                             : QStringLiteral("a connection whose owner could not be told was refused");
                return e;
            }
            // The limit is checked only after the owner check, so an over-limit connection from
            // another user is reported with its uid.
            if (static_cast<int>(clients_.size()) >= kMaxClients) {
                ::close(c);
                e.kind = ServerEventRefused;
                e.note = QStringLiteral("too many connections, one was refused");
                return e;
            }
            e.client = std::make_shared<LoopbackConnection>(c, next_id_++);
            clients_.push_back(e.client);
            e.kind = ServerEventConnected;
            return e;
        }
    }
    // One read per ready client; the others are reported by later calls.
    const std::vector<ConnectionPtr> polled = clients_;
    for (size_t i = 1; i < client_end; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ConnectionPtr& c = polled[i - 1];
        char buffer[kReadMax];
        // Reads at most kReadMax bytes; anything beyond that stays in the socket for a later poll.
        const ssize_t n = ::recv(c->fd(), buffer, sizeof buffer, 0);
        if (n > 0) {
            ServerEvent e;
            e.kind = ServerEventData;
            e.client = c;
            e.data = QByteArray(buffer, static_cast<int>(n));
            pending_.push_back(std::move(e));
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            drop(c);
            ServerEvent e;
            e.kind = ServerEventClosed;
            e.client = c;
            pending_.push_back(std::move(e));
        }
    }
    // The recursive call finds pending_ non-empty, so it returns the first queued event without
    // polling.
    return pending_.empty() ? ServerEvent {} : poll_event(0);
}

// Holds the mutex for the whole send, up to timeout_ms. Sends without blocking and with
// MSG_NOSIGNAL, so a vanished peer gives an error rather than SIGPIPE. Waits for room in slices of
// at most 100 ms. Returns the bytes sent, which can be fewer than count on timeout, or -1 when
// closed or when an error comes before any byte. With timeout 0, only what fits at once is sent.
int LoopbackConnection::send(const char* data, int count, int timeout_ms) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return -1;
    const int client = fd_;
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    int sent = 0;
    while (sent < count) {
        const ssize_t n = ::send(client, data + sent, static_cast<size_t>(count - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return sent > 0 ? sent : -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) break;
        pollfd p {client, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    }
    return sent;
}

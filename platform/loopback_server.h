#pragma once
// A small TCP server on 127.0.0.1 for programs of the same user (the
// companion editor). One thread drives it: poll_event waits for the next
// thing that happens and reports it. Only connections that the kernel's
// socket table shows as this user's are taken: another user's, and one
// whose owner cannot be told, are refused.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <vector>

// One accepted connection. Shared between the server's thread (which reads
// and closes it) and whoever sends to it; a closed one takes no more sends,
// so a descriptor number reused by a later connection is never written to.
class LoopbackConnection {
public:
    LoopbackConnection(int fd, uint64_t id) : fd_(fd), id_(id) {}
    ~LoopbackConnection() { close(); }
    uint64_t id() const { return id_; }
    int fd() const { return fd_; }
    // Sends without blocking longer than timeout_ms. Returns the bytes sent
    // (maybe fewer than asked), or -1 when the connection is closed or broken.
    int send(const char* data, int count, int timeout_ms);
    void close();
    bool closed();

private:
    std::mutex mutex_;
    int fd_;
    const uint64_t id_;
};
using ConnectionPtr = std::shared_ptr<LoopbackConnection>;

constexpr int ServerEventNone = 0;
constexpr int ServerEventConnected = 1;
constexpr int ServerEventData = 2;
constexpr int ServerEventClosed = 4;
constexpr int ServerEventRefused = 8;  // a connection was closed at once; `note` says why

struct ServerEvent {
    int kind = ServerEventNone;
    ConnectionPtr client;  // the connection the event is about
    QByteArray data;  // ServerEventData: what one read returned
    QString peer;     // Connected: the peer's address as a.b.c.d
    QString note;     // Refused: why
};

class LoopbackServer {
public:
    static constexpr int kMaxClients = 8;
    static constexpr int kReadMax = 5000;

    LoopbackServer() = default;
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Listens on 127.0.0.1:port (0 picks a free port, see port()).
    bool listen(int port, QString* error = nullptr);
    int port() const { return port_; }
    // Waits up to timeout_ms (negative: no limit) for one event. A readable
    // `wake_fd` (a stop request) ends the wait with no event.
    ServerEvent poll_event(int timeout_ms, int wake_fd = -1);
    // Closes one connection (reported by no event).
    void drop(const ConnectionPtr& client);
    // Closes the server and every connection.
    void close();
    int client_count() const { return static_cast<int>(clients_.size()); }

private:
    int listen_fd_ = -1;
    int port_ = 0;
    std::vector<ConnectionPtr> clients_;
    uint64_t next_id_ = 1;
    std::vector<ServerEvent> pending_;
};

// Owner (uid) of the socket at the other end of a loopback connection, read
// from /proc/net/tcp; nothing when it cannot be told (no entry, or one whose
// program has closed it).
std::optional<uid_t> loopback_peer_uid(int fd);
// The same look-up on a table given as text (/proc/net/tcp's layout), for
// tests: the entry whose local address is `peer` and remote is `local`.
std::optional<uid_t> peer_uid_from_table(const QByteArray& table, quint32 local_ip, int local_port,
                                         quint32 peer_ip, int peer_port);

#pragma once
// TCP client connections for the board link. Connections are plain socket
// descriptors (-1 = none). Sends never raise SIGPIPE.
#include <QString>

#include <atomic>

// Answers of tcp_poll, numbered as the program's network layer always did.
constexpr int TcpEventNothing = 0;
constexpr int TcpEventData = 2;
constexpr int TcpEventClosed = 4;

// Result of tcp_receive / tcp_send when the connection is gone.
constexpr int TcpFailed = -1;

// Connects to host:port. One deadline covers the name look-up and the
// connect; the wait runs in slices of at most 100 ms and gives up early when
// *abort becomes true. Returns the socket (TCP_NODELAY, non-blocking) or -1
// with a reason in *error.
int tcp_connect(const QString& host, int port, int timeout_ms, QString* error = nullptr,
                const std::atomic<bool>* abort = nullptr);

// Data waiting, connection closed by the peer, or nothing. Never blocks.
int tcp_poll(int fd);
// Bytes waiting (0 when none) or TcpFailed when the peer closed or failed.
int tcp_available(int fd);
// Reads up to max waiting bytes: the count, 0 when nothing was there, or
// TcpFailed when the peer closed or failed. Never blocks.
int tcp_receive(int fd, char* buffer, int max);
// Sends count bytes, waiting for room in slices of at most 100 ms until
// timeout_ms has passed or *abort becomes true. Returns the number of bytes
// sent or TcpFailed when the connection broke.
int tcp_send(int fd, const char* data, int count, int timeout_ms,
             const std::atomic<bool>* abort = nullptr);
void tcp_close(int fd);

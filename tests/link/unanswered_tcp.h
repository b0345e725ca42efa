#pragma once
// A TCP port on 127.0.0.1 that answers no connect, as a board that is off
// does: its listen queue is full, so the kernel drops every further
// connection request. Needs no root and no network.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

class UnansweredTcpPort {
public:
    UnansweredTcpPort() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(listener_, 0) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        // A queue of length 0 is full with one connection, which is in it
        // once the listener reads as ready.
        if (connect(filler_, reinterpret_cast<sockaddr*>(&a), len) != 0) return;
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 10000) == 1) port_ = ntohs(a.sin_port);
    }
    ~UnansweredTcpPort() {
        ::close(filler_);
        ::close(listener_);
    }
    UnansweredTcpPort(const UnansweredTcpPort&) = delete;
    UnansweredTcpPort& operator=(const UnansweredTcpPort&) = delete;

    // 0 when the port could not be made.
    int port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    int port_ = 0;
};

#pragma once
// Test clients of the program's loopback servers.
#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/loopback_server.h"

// A port nothing listens on right now.
inline int FreePort() {
    LoopbackServer s;
    return s.listen(0) ? s.port() : 0;
}

// Connects to 127.0.0.1:port, trying up to 500 times with `between` run in
// between (a server may start a little later); -1 when it never answers.
inline int ConnectTo(int port, const std::function<void()>& between) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int tries = 0; tries < 500; ++tries) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        between();
    }
    close(fd);
    return -1;
}

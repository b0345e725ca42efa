// The board's end of the link: a pseudo-terminal (a USB or UART console) or
// a TCP listener on 127.0.0.1 (a WebMite's Telnet console).
#pragma once

#include <string>

namespace boardsim {

struct PtyLink {
    int master = -1;
    int slave = -1;  // held open so the pty survives the PC closing its end
    std::string path;
};

// Opens a pseudo-terminal in raw mode at 115200 baud.
bool pty_open(PtyLink& pty, std::string& error);
void pty_close(PtyLink& pty);
// The speed the PC last set on its end (0 when unknown).
long pty_speed(const PtyLink& pty);

// Points link at target, replacing whatever link was there.
bool symlink_replace(const std::string& link, const std::string& target, std::string& error);
// Removes link only when it is a symbolic link.
void symlink_remove(const std::string& link);

// Listens on 127.0.0.1:port (0 = any free port); returns the socket, -1 on failure.
int tcp_listen(int port, int& actual_port, std::string& error);
// Accepts one waiting client (non-blocking, close-on-exec); -1 when none.
int tcp_accept(int listen_fd);

// A Unix stream socket at path (a stale socket there is replaced).
int unix_listen(const std::string& path, std::string& error);

}  // namespace boardsim

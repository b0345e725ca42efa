/*
 * Wraps the POSIX calls that link the simulated board to the PC: a pseudo-terminal whose two ends
 * both stay open, a symlink that names it, a loopback TCP listener with its accept, and a Unix
 * socket for control commands. Each opener signals failure through its return value, puts the
 * message in error, and closes what it had opened.
 */
#include "tools/boardsim/link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace boardsim {

namespace {

constexpr int kListenBacklog = 4;

// errno is read here, so this must be called before any other call can change it.
std::string sys_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Speeds missing from the table give -1.
long baud_of(speed_t s) {
    switch (s) {
    case B0: return 0;
    case B300: return 300;
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return -1;
    }
}

}  // namespace

bool pty_open(PtyLink& pty, std::string& error) {
    // Any pair already open is closed first, so reopening does not leak descriptors.
    pty_close(pty);
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0) {
        error = sys_error("posix_openpt");
        return false;
    }
    if (grantpt(m) != 0 || unlockpt(m) != 0) {
        error = sys_error("grantpt/unlockpt");
        close(m);
        return false;
    }
    char name[128];
    if (ptsname_r(m, name, sizeof name) != 0) {
        error = sys_error("ptsname");
        close(m);
        return false;
    }
    int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        error = sys_error("open pty slave");
        close(m);
        return false;
    }
    // The slave is put in raw mode at 115200. If tcgetattr fails, the pty still opens with its
    // default settings.
    termios t{};
    if (tcgetattr(s, &t) == 0) {
        cfmakeraw(&t);
        cfsetispeed(&t, B115200);
        cfsetospeed(&t, B115200);
        tcsetattr(s, TCSANOW, &t);
    }
    // The master is made non-blocking, so a read with nothing waiting returns at once.
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    pty.master = m;
    pty.slave = s;
    pty.path = name;
    return true;
}

void pty_close(PtyLink& pty) {
    // Closing the master is what the PC sees as the board unplugged.
    if (pty.master >= 0) close(pty.master);
    if (pty.slave >= 0) close(pty.slave);
    pty.master = pty.slave = -1;
    pty.path.clear();
}

long pty_speed(const PtyLink& pty) {
    // Gives 0 when there is no slave or the query fails, and -1 for a speed baud_of does not list.
    if (pty.slave < 0) return 0;
    termios t{};
    if (tcgetattr(pty.slave, &t) != 0) return 0;
    return baud_of(cfgetospeed(&t));
}

bool symlink_replace(const std::string& link, const std::string& target, std::string& error) {
    // The new link is made at a temporary name and renamed over link, so link is replaced in one
    // step. A leftover temporary from an earlier run is removed first.
    std::string tmp = link + ".boardsim-new";
    unlink(tmp.c_str());
    if (symlink(target.c_str(), tmp.c_str()) != 0) {
        error = sys_error("symlink");
        return false;
    }
    struct stat st{};
    // A regular file or directory at link is never replaced; the temporary link is removed again.
    if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        unlink(tmp.c_str());
        error = link + " exists and is not a symbolic link";
        return false;
    }
    if (rename(tmp.c_str(), link.c_str()) != 0) {
        error = sys_error("rename");
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

void symlink_remove(const std::string& link) {
    struct stat st{};
    // An empty name or a path that is not a symlink is left alone.
    if (!link.empty() && lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(link.c_str());
}

int tcp_listen(int port, int& actual_port, std::string& error) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = sys_error("socket");
        return -1;
    }
    int one = 1;
    // SO_REUSEADDR lets a restart bind the same port while old connections are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, kListenBacklog) != 0) {
        error = sys_error("bind/listen");
        close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    // With port 0 the kernel picks the port, and getsockname reads which one it chose.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    actual_port = ntohs(a.sin_port);
    return fd;
}

int tcp_accept(int listen_fd) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
        int one = 1;
        // TCP_NODELAY sends small writes such as single echoed characters at once instead of
        // batching them.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

int unix_listen(const std::string& path, std::string& error) {
    sockaddr_un a{};
    // sun_path must hold the path plus its terminating NUL.
    if (path.size() >= sizeof a.sun_path) {
        error = "control path too long: " + path;
        return -1;
    }
    struct stat st{};
    // An existing socket file is removed so bind can succeed; any other kind of file is refused.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path + " exists and is not a socket";
            return -1;
        }
        unlink(path.c_str());
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = sys_error("socket");
        return -1;
    }
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, kListenBacklog) != 0) {
        error = sys_error("bind/listen control socket");
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace boardsim

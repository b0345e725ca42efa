/*
 * Serves the line-based control socket. open makes a listening Unix socket, fds gives the caller
 * the descriptors to poll, and on_event either accepts a client or reads, dispatches and writes
 * for one ready client. Each client keeps an input buffer, split at LF into lines for the handler,
 * and an output buffer that collects each answer plus LF until send drains it. A partial line
 * waits in the input buffer for more bytes. close_all drops every client, then closes and unlinks
 * the socket path.
 */
#include "tools/boardsim/control.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tools/boardsim/link.h"

namespace boardsim {

namespace {
// Each read takes at most this many bytes into a stack buffer; a larger burst is read on later
// poll rounds.
constexpr size_t kReadChunk = 65536;
}

bool ControlServer::open(const std::string& path, std::string& error) {
    listen_fd_ = unix_listen(path, error);
    if (listen_fd_ < 0) return false;
    path_ = path;
    return true;
}

// Dropping from the back keeps the indices of the remaining clients valid while erasing.
void ControlServer::close_all() {
    while (!clients_.empty()) drop(clients_.size() - 1);
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        listen_fd_ = -1;
        // Removing the socket file lets the same path be opened again later.
        unlink(path_.c_str());
    }
}

std::vector<std::pair<int, bool>> ControlServer::fds() const {
    std::vector<std::pair<int, bool>> r;
    if (listen_fd_ >= 0) r.emplace_back(listen_fd_, false);
    // A client asks for write readiness only while answers wait in its out buffer.
    for (const Client& c : clients_) r.emplace_back(c.fd, !c.out.empty());
    return r;
}

void ControlServer::drop(size_t i) {
    close(clients_[i].fd);
    clients_.erase(clients_.begin() + static_cast<long>(i));
}

void ControlServer::on_event(int fd, short revents, const Handler& handler) {
    if (fd == listen_fd_) {
        // Nonblocking, so reads and sends return EAGAIN instead of stalling the loop; a connection
        // past kControlMaxClients is accepted and closed at once.
        int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) return;
        if (clients_.size() >= kControlMaxClients) {
            close(c);
            return;
        }
        clients_.push_back(Client{c, {}, {}});
        return;
    }
    for (size_t i = 0; i < clients_.size(); ++i) {
        Client& c = clients_[i];
        if (c.fd != fd) continue;
        if (revents & POLLIN) {
            char buf[kReadChunk];
            ssize_t n = read(fd, buf, sizeof buf);
            // 0 means the peer closed. EAGAIN and EINTR are not fatal, and the lines already
            // buffered are still processed.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                drop(i);
                return;
            }
            if (n > 0) c.in.append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = c.in.find('\n')) != std::string::npos) {
                std::string line = c.in.substr(0, nl);
                c.in.erase(0, nl + 1);
                // CR LF endings are accepted: "PING\r\n" reaches the handler as "PING".
                if (!line.empty() && line.back() == '\r') line.pop_back();
                Client& cc = clients_[i];  // the handler does not touch clients_
                cc.out += handler(line) + "\n";
            }
            // Only the unterminated remainder is measured here, so a client is dropped when a
            // single partial line grows past kControlMaxLine.
            if (clients_[i].in.size() > kControlMaxLine) {
                drop(i);
                return;
            }
        }
        // Writing is tried on every event for this client, not only POLLOUT, so an answer made by
        // this read can go out at once; a short send leaves the rest for the next POLLOUT.
        Client& cw = clients_[i];
        if (!cw.out.empty()) {
            ssize_t n = send(fd, cw.out.data(), cw.out.size(), MSG_NOSIGNAL);
            if (n > 0) cw.out.erase(0, static_cast<size_t>(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR) drop(i);
        } else if (revents & (POLLHUP | POLLERR)) {
            drop(i);
        }
        return;
    }
}

std::string json_string(std::string_view s) {
    std::string r = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': r += "\\\""; break;
        case '\\': r += "\\\\"; break;
        case '\n': r += "\\n"; break;
        case '\r': r += "\\r"; break;
        case '\t': r += "\\t"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                r += buf;
            } else {
                r += static_cast<char>(c);
            }
        }
    }
    return r + "\"";
}

std::string json_string_list(const std::vector<std::string>& items) {
    std::string r = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        // A comma goes only between items; an empty vector gives "[]".
        if (i) r += ",";
        r += json_string(items[i]);
    }
    return r + "]";
}

}  // namespace boardsim

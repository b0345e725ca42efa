// The control socket: tests connect to a Unix socket, send one command per
// line and get one line of JSON back (the commands are in host_control.cpp).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace boardsim {

constexpr size_t kControlMaxClients = 8;
constexpr size_t kControlMaxLine = 64 * 1024 * 1024;

class ControlServer {
public:
    using Handler = std::function<std::string(const std::string& line)>;

    ~ControlServer() { close_all(); }
    bool open(const std::string& path, std::string& error);
    void close_all();
    bool is_open() const { return listen_fd_ >= 0; }

    // For poll(): (fd, wants_write) of the listener and every client.
    std::vector<std::pair<int, bool>> fds() const;
    // Handles what poll() reported for fd.
    void on_event(int fd, short revents, const Handler& handler);

private:
    struct Client {
        int fd = -1;
        std::string in;
        std::string out;
    };
    void drop(size_t i);
    int listen_fd_ = -1;
    std::string path_;
    std::vector<Client> clients_;
};

// JSON text helpers.
std::string json_string(std::string_view s);  // quoted and escaped; bytes >= 0x80 as \u00XX
std::string json_string_list(const std::vector<std::string>& items);

}  // namespace boardsim

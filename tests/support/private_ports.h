#pragma once
// Ports for the companion-editor servers of every VELK a test starts: free
// ones, never the ports a user's VELK listens on by default.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

namespace velk_test {

// A loopback port nothing listens on right now (0 when none could be had).
inline int FreeLoopbackPort() {
    for (int tries = 0; tries < 20; ++tries) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        close(fd);
        if (port != 0 && port != 50899 && port != 50900) return port;
    }
    return 0;
}

// Settings text ("[Group]\nKey = value" lines) with the two server ports
// added where it names none, into its "[Network]" group or a new one.
inline std::string WithPrivatePorts(std::string inf) {
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    std::string missing;
    for (const char* key : {"IP control port", "IP data port"})
        if (lower(inf).find(lower(key)) == std::string::npos)
            missing += std::string(key) + " = " + std::to_string(FreeLoopbackPort()) + "\n";
    if (missing.empty()) return inf;
    const size_t group = lower(inf).find("[network]");
    if (group == std::string::npos) {
        if (!inf.empty() && inf.back() != '\n') inf += '\n';
        return inf + "[Network]\n" + missing;
    }
    const size_t line_end = inf.find('\n', group);
    if (line_end == std::string::npos) return inf + "\n" + missing;
    return inf.insert(line_end + 1, missing);
}

// For a VELK started as its own process (its settings file is
// $XDG_DATA_HOME/Tarvex5/VELK.inf): writes a settings file that holds only
// such ports where none is yet. False when it could not be written.
inline bool EnsurePrivatePortsInf(const std::string& inf_path) {
    std::error_code ignored;
    if (std::filesystem::exists(inf_path, ignored)) return true;
    std::filesystem::create_directories(std::filesystem::path(inf_path).parent_path(), ignored);
    std::ofstream out(inf_path, std::ios::binary | std::ios::trunc);
    std::string text = WithPrivatePorts({});
    for (size_t i = 0; (i = text.find('\n', i)) != std::string::npos; i += 2) text.insert(i, "\r");
    out << text;
    return static_cast<bool>(out.flush());
}

}  // namespace velk_test

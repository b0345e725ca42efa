// Records every chunk read from and every write made to the PC, one line
// each: "<microseconds> in|out <hex bytes>", and events as
// "<microseconds> ev <text>". Kept in memory for the control interface and,
// with --record, appended to a file as it happens.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace boardsim {

constexpr size_t kRecordMemoryLimit = 8 * 1024 * 1024;  // bytes of text kept for queries

class Recorder {
public:
    ~Recorder();
    bool open(const std::string& path, std::string& error);
    void bytes_in(std::string_view bytes, int64_t usec) { add(usec, "in", bytes, true); }
    void bytes_out(std::string_view bytes, int64_t usec) { add(usec, "out", bytes, true); }
    void event(std::string_view text, int64_t usec) { add(usec, "ev", text, false); }
    std::vector<std::string> lines() const { return {lines_.begin(), lines_.end()}; }
    void clear();

private:
    void add(int64_t usec, std::string_view dir, std::string_view data, bool hex);
    FILE* file_ = nullptr;
    std::deque<std::string> lines_;
    size_t kept_ = 0;
};

}  // namespace boardsim

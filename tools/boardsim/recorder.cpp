/*
 * Writes each record line to the --record file as soon as it is made and keeps a copy in memory,
 * holding at most kRecordMemoryLimit bytes of text with the oldest lines going first.
 */
#include "tools/boardsim/recorder.h"

#include <cerrno>
#include <cstring>

#include "tools/boardsim/text_util.h"

namespace boardsim {

Recorder::~Recorder() {
    if (file_) std::fclose(file_);
}

bool Recorder::open(const std::string& path, std::string& error) {
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void Recorder::add(int64_t usec, std::string_view dir, std::string_view data, bool hex) {
    // An empty byte chunk adds no line, but an event with empty text still does.
    if (data.empty() && hex) return;
    std::string line = std::to_string(usec) + " " + std::string(dir) + " " +
                       (hex ? hex_encode(data) : std::string(data));
    if (file_) {
        std::fputs(line.c_str(), file_);
        std::fputc('\n', file_);
        std::fflush(file_);  // tests read the file while the simulator runs
    }
    kept_ += line.size();
    lines_.push_back(std::move(line));
    // kept_ counts text without newlines; a single line longer than the limit is dropped as well.
    while (kept_ > kRecordMemoryLimit && !lines_.empty()) {
        kept_ -= lines_.front().size();
        lines_.pop_front();
    }
}

void Recorder::clear() {
    lines_.clear();
    kept_ = 0;
}

}  // namespace boardsim

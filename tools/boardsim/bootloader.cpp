/*
 * Plays the bootloader drive as a host folder. enter makes the folder when it is absent and writes
 * the info file. poll, called again and again while active, takes the first .uf2 file once its
 * size has stayed the same across two calls, records it through uf2_inspect, deletes it and calls
 * leave. leave removes the info file, and the folder too, but only when enter made it.
 */
#include "tools/boardsim/bootloader.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/boardsim/text_util.h"

namespace boardsim {

namespace {

constexpr uint32_t kUf2Magic0 = 0x0A324655;
constexpr uint32_t kUf2Magic1 = 0x9E5D5157;
constexpr uint32_t kUf2MagicEnd = 0x0AB16F30;
constexpr uint32_t kUf2FlagFamilyPresent = 0x00002000;
constexpr size_t kFlagsOffset = 8;
constexpr size_t kFamilyOffset = 28;
constexpr size_t kMagicEndOffset = 508;
constexpr const char* kInfoName = "INFO_UF2.TXT";
constexpr const char* kInfoText =
    "UF2 Bootloader v3.0\nModel: Raspberry Pi RP2\nBoard-ID: RPI-RP2\n";

// Reads four bytes at `at` as a little-endian 32-bit value; the caller must make sure at + 4 does
// not pass the end of d.
uint32_t le32(const std::string& d, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(d[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(d[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(d[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(d[at + 3])) << 24;
}

}  // namespace

Uf2Record uf2_inspect(const std::string& name, const std::string& data) {
    Uf2Record r;
    r.name = name;
    r.size = static_cast<int64_t>(data.size());
    // blocks is size / 512 rounded down, and it is filled in even when the image proves invalid.
    r.blocks = r.size / static_cast<int64_t>(kUf2BlockSize);
    r.valid = !data.empty() && data.size() % kUf2BlockSize == 0;
    // The loop stops at the first bad block; only the first block's flags and family field are
    // read.
    for (size_t at = 0; r.valid && at < data.size(); at += kUf2BlockSize) {
        if (le32(data, at) != kUf2Magic0 || le32(data, at + 4) != kUf2Magic1 ||
            le32(data, at + kMagicEndOffset) != kUf2MagicEnd)
            r.valid = false;
        else if (at == 0 && (le32(data, at + kFlagsOffset) & kUf2FlagFamilyPresent))
            r.family_id = le32(data, at + kFamilyOffset);
    }
    return r;
}

bool Bootloader::enter(std::string& error) {
    // An unset folder returns false with error left empty; a second call while already active
    // returns true and does nothing.
    if (dir_.empty() || active_) return active_;
    struct stat st{};
    created_dir_ = false;
    if (stat(dir_.c_str(), &st) != 0) {
        if (mkdir(dir_.c_str(), 0755) != 0) {
            error = "cannot create " + dir_ + ": " + std::strerror(errno);
            return false;
        }
        created_dir_ = true;
    } else if (!S_ISDIR(st.st_mode)) {
        error = dir_ + " is not a folder";
        return false;
    }
    // trunc overwrites any INFO_UF2.TXT already in the folder.
    std::ofstream f(dir_ + "/" + kInfoName, std::ios::binary | std::ios::trunc);
    f << kInfoText;
    if (!f) {
        error = "cannot write " + dir_ + "/" + kInfoName;
        return false;
    }
    active_ = true;
    // Clears what was pending, so a file left over from an earlier session must also be seen twice
    // before it is taken.
    pending_name_.clear();
    pending_size_ = -1;
    return true;
}

bool Bootloader::poll() {
    if (!active_) return false;
    DIR* d = opendir(dir_.c_str());
    if (!d) return false;
    std::string found;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        // The name must be longer than ".uf2" itself, and the extension is matched regardless of
        // case.
        if (n.size() > 4 && equals_nocase(n.substr(n.size() - 4), ".uf2")) {
            found = n;
            break;
        }
    }
    closedir(d);
    if (found.empty()) return false;
    const std::string path = dir_ + "/" + found;
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) return false;
    // Take the file once its size held still for one poll: the copy is over.
    if (found != pending_name_ || st.st_size != pending_size_ || st.st_size == 0) {
        pending_name_ = found;
        pending_size_ = st.st_size;
        return false;
    }
    std::ifstream f(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    received_.push_back(uf2_inspect(found, data));
    // Deleting the file before leave lets rmdir remove a folder that enter created.
    unlink(path.c_str());
    leave();
    return true;
}

void Bootloader::leave() {
    // Does nothing unless active, which also makes the destructor's call harmless after poll has
    // already left.
    if (!active_) return;
    active_ = false;
    unlink((dir_ + "/" + kInfoName).c_str());
    if (created_dir_) rmdir(dir_.c_str());  // fails harmlessly when something else is in it
    created_dir_ = false;
}

}  // namespace boardsim

// The RP2040 bootloader volume: after the 1200-baud touch the board's serial
// port goes away and a folder holding INFO_UF2.TXT stands in for the drive;
// a .uf2 file copied there is taken as the new firmware and the board
// restarts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace boardsim {

constexpr int64_t kBootloaderPollMs = 200;
constexpr size_t kUf2BlockSize = 512;

struct Uf2Record {
    std::string name;
    int64_t size = 0;
    int64_t blocks = 0;
    bool valid = false;        // every block carries the three UF2 magic numbers
    uint32_t family_id = 0;    // 0 when the blocks name none
};

// Checks a .uf2 image block by block.
Uf2Record uf2_inspect(const std::string& name, const std::string& data);

class Bootloader {
public:
    ~Bootloader() { leave(); }
    void set_dir(std::string dir) { dir_ = std::move(dir); }
    bool configured() const { return !dir_.empty(); }
    bool active() const { return active_; }
    bool enter(std::string& error);
    // True once a firmware file has been taken; the volume is gone then.
    bool poll();
    void leave();
    const std::vector<Uf2Record>& received() const { return received_; }

private:
    std::string dir_;
    bool active_ = false;
    bool created_dir_ = false;
    std::string pending_name_;
    int64_t pending_size_ = -1;
    std::vector<Uf2Record> received_;
};

}  // namespace boardsim

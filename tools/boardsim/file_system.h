// The board's drives A: (flash) and B: (SD card) as a tree in memory.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace boardsim {

struct FsEntry {
    std::string name;  // as created; lookups ignore case
    bool dir = false;
    std::string data;
    int64_t mtime = 0;  // board clock seconds
    std::map<std::string, FsEntry> children;  // keyed by the upper-case name
};

struct FsDrive {
    FsDrive() { root.dir = true; }
    FsEntry root;
    std::vector<std::string> cwd;  // folder names from the root
};

constexpr int kDriveCount = 2;
constexpr int64_t kFlashDriveCapacity = 1048576;
constexpr int64_t kFlashBlockSize = 4096;

struct FileSystem {
    FsDrive drives[kDriveCount];
    int current = 0;       // 0 = A:, 1 = B:
    int usable_drives = 2;  // how many of A: and B: this board has
};

struct FsPath {
    int drive = 0;
    std::vector<std::string> parts;  // from the root
};

// Error texts the board prints after "Error : ".
inline constexpr std::string_view kErrFileNotFound = "Could not find the file";
inline constexpr std::string_view kErrPathNotFound = "Could not find the path";
inline constexpr std::string_view kErrExists = "File or directory exists";
inline constexpr std::string_view kErrNotEmpty = "Directory not empty";
inline constexpr std::string_view kErrInvalidDrive = "Invalid drive";
inline constexpr std::string_view kErrInvalidName = "Invalid file name";

// Resolves a board path ("A:/X/Y", "B:name", "/dir", "..", "name") against
// the current drive and folder; nullopt for a drive the board lacks.
std::optional<FsPath> fs_resolve(const FileSystem& fs, std::string_view text);

const FsEntry* fs_lookup(const FileSystem& fs, const FsPath& path);
FsEntry* fs_lookup(FileSystem& fs, const FsPath& path);

// Each returns "" on success or the error text.
std::string fs_set_drive(FileSystem& fs, std::string_view text);
std::string fs_chdir(FileSystem& fs, std::string_view text);
std::string fs_mkdir(FileSystem& fs, std::string_view text, int64_t mtime);
std::string fs_rmdir(FileSystem& fs, std::string_view text);
std::string fs_kill(FileSystem& fs, std::string_view pattern);
std::string fs_rename(FileSystem& fs, std::string_view from, std::string_view to);
std::string fs_read(const FileSystem& fs, std::string_view text, std::string& data);
std::string fs_write(FileSystem& fs, std::string_view text, const std::string& data, int64_t mtime);
std::string fs_write_path(FileSystem& fs, const FsPath& path, const std::string& data, int64_t mtime);
// Creates every missing folder on the way (used by the control interface).
std::string fs_write_creating(FileSystem& fs, std::string_view text, const std::string& data,
                              int64_t mtime);

// The entries of a folder: folders first, then files, each by name ignoring case.
std::vector<const FsEntry*> fs_list(const FsEntry& folder);

// "A:/" or "A:/GAMES/LEVELS": the drive line of FILES.
std::string fs_cwd_text(const FileSystem& fs);
std::string fs_path_text(const FsPath& path);
int64_t fs_free_bytes(const FileSystem& fs, int drive);

// Every entry below both roots, depth first: (full path text, entry).
std::vector<std::pair<std::string, const FsEntry*>> fs_walk(const FileSystem& fs);

}  // namespace boardsim

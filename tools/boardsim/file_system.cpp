/*
 * Implements the drives in memory. Each drive is a tree of FsEntry nodes whose children map is
 * keyed by the upper-cased name, while the entry keeps the spelling it was created with, so
 * lookups ignore case but listings show the stored name. fs_resolve turns typed board text into an
 * FsPath (drive plus folder names from the root), using the current drive and that drive's cwd for
 * relative paths and folding "." and "..". The operations then use fs_lookup, or folder_of for the
 * parent folder, to find their target. Each operation returns "" or an error text.
 */
#include "tools/boardsim/file_system.h"

#include <algorithm>

#include "tools/boardsim/text_util.h"

namespace boardsim {

namespace {

// Names longer than this many bytes are rejected by name_ok.
constexpr size_t kMaxNameLength = 63;

// Rejects empty, too long, "." and "..", control bytes, both slash kinds and the wildcard
// characters, so a stored name can never split into path parts or act as a KILL pattern.
bool name_ok(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength || name == "." || name == "..") return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == '/' || c == '\\' || c == '*' || c == '?') return false;
    }
    return true;
}

std::string key_of(std::string_view name) { return to_upper(name); }

// The folder that would hold the path's last part; nullptr for the root itself (it has no parent),
// for a missing parent, or for a parent that is a file.
FsEntry* folder_of(FileSystem& fs, const FsPath& path) {
    if (path.parts.empty()) return nullptr;
    FsPath parent = path;
    parent.parts.pop_back();
    FsEntry* dir = fs_lookup(fs, parent);
    return dir && dir->dir ? dir : nullptr;
}

// Usage counts whole blocks: each folder costs one block and each file rounds up, so a 5000-byte
// file takes 8192 and an empty file takes 0.
void sum_sizes(const FsEntry& e, int64_t& used) {
    for (const auto& [key, child] : e.children) {
        if (child.dir) {
            used += kFlashBlockSize;
            sum_sizes(child, used);
        } else {
            used += (static_cast<int64_t>(child.data.size()) + kFlashBlockSize - 1) /
                    kFlashBlockSize * kFlashBlockSize;
        }
    }
}

// Order follows fs_list at each level, and each folder's contents come right after the folder
// itself, joined with "/".
void walk(const FsEntry& e, const std::string& prefix,
          std::vector<std::pair<std::string, const FsEntry*>>& out) {
    for (const FsEntry* child : fs_list(e)) {
        std::string path = prefix + child->name;
        out.emplace_back(path, child);
        if (child->dir) walk(*child, path + "/", out);
    }
}

}  // namespace

std::optional<FsPath> fs_resolve(const FileSystem& fs, std::string_view text) {
    FsPath p;
    p.drive = fs.current;
    std::string_view rest = trim(text);
    // Only A or B followed by a colon is a drive prefix; "C:x" stays a plain name in the current
    // folder.
    if (rest.size() >= 2 && rest[1] == ':' &&
        (rest[0] == 'A' || rest[0] == 'a' || rest[0] == 'B' || rest[0] == 'b')) {
        p.drive = (rest[0] == 'A' || rest[0] == 'a') ? 0 : 1;
        rest.remove_prefix(2);
        // A drive the board lacks gives nullopt, which callers report as kErrInvalidDrive.
        if (p.drive >= fs.usable_drives) return std::nullopt;
    }
    // A leading slash starts at the drive root. Otherwise the path continues from that drive's own
    // cwd, so "B:x" uses B:'s folder even while A: is current.
    if (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) {
        rest.remove_prefix(1);
    } else {
        p.parts = fs.drives[p.drive].cwd;
    }
    std::string cur;
    auto push = [&](const std::string& part) {
        if (part.empty() || part == ".") return;
        // ".." at the root stays at the root, so "/../x" resolves to ["x"]; empty parts from
        // doubled or trailing slashes are skipped.
        if (part == "..") {
            if (!p.parts.empty()) p.parts.pop_back();
            return;
        }
        p.parts.push_back(part);
    };
    // Both separators split parts, so "A:\GAMES/LEVELS" gives GAMES and LEVELS. Resolution is
    // purely textual; existence is checked by the callers.
    for (char c : rest) {
        if (c == '/' || c == '\\') {
            push(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    push(cur);
    return p;
}

const FsEntry* fs_lookup(const FileSystem& fs, const FsPath& path) {
    const FsEntry* e = &fs.drives[path.drive].root;
    for (const std::string& part : path.parts) {
        // A file in the middle of a path makes the lookup fail.
        if (!e->dir) return nullptr;
        auto it = e->children.find(key_of(part));
        if (it == e->children.end()) return nullptr;
        e = &it->second;
    }
    return e;
}

FsEntry* fs_lookup(FileSystem& fs, const FsPath& path) {
    // The non-const overload reuses the const walk and casts the result back, since the caller
    // holds fs non-const.
    return const_cast<FsEntry*>(fs_lookup(static_cast<const FileSystem&>(fs), path));
}

std::string fs_set_drive(FileSystem& fs, std::string_view text) {
    std::string t = to_upper(trim(text));
    // Letters are compared after trim and upper-casing, so " b: " selects B: on a board with both
    // drives.
    if (t == "A:" && fs.usable_drives >= 1) {
        fs.current = 0;
        return "";
    }
    if (t == "B:" && fs.usable_drives >= 2) {
        fs.current = 1;
        return "";
    }
    return std::string(kErrInvalidDrive);
}

std::string fs_chdir(FileSystem& fs, std::string_view text) {
    auto p = fs_resolve(fs, text);
    if (!p) return std::string(kErrInvalidDrive);
    const FsEntry* e = fs_lookup(fs, *p);
    if (!e || !e->dir) return std::string(kErrPathNotFound);
    // Keep the names as the board stores them, not as typed.
    std::vector<std::string> names;
    const FsEntry* walk_e = &fs.drives[p->drive].root;
    for (const std::string& part : p->parts) {
        // at() finds every part here, because fs_lookup has just walked this same path
        // successfully.
        walk_e = &walk_e->children.at(key_of(part));
        names.push_back(walk_e->name);
    }
    fs.drives[p->drive].cwd = names;
    // Changing folder also makes that drive the current one.
    fs.current = p->drive;
    return "";
}

std::string fs_mkdir(FileSystem& fs, std::string_view text, int64_t mtime) {
    auto p = fs_resolve(fs, text);
    if (!p) return std::string(kErrInvalidDrive);
    // The root itself cannot be created, and the new name is checked before its parent is looked
    // for.
    if (p->parts.empty() || !name_ok(p->parts.back())) return std::string(kErrInvalidName);
    FsEntry* dir = folder_of(fs, *p);
    if (!dir) return std::string(kErrPathNotFound);
    std::string key = key_of(p->parts.back());
    // Files and folders share one key space, and a name that differs only in case counts as
    // existing.
    if (dir->children.count(key)) return std::string(kErrExists);
    FsEntry e;
    e.name = p->parts.back();
    e.dir = true;
    e.mtime = mtime;
    dir->children.emplace(key, std::move(e));
    return "";
}

std::string fs_rmdir(FileSystem& fs, std::string_view text) {
    auto p = fs_resolve(fs, text);
    if (!p) return std::string(kErrInvalidDrive);
    // The root cannot be removed.
    if (p->parts.empty()) return std::string(kErrPathNotFound);
    FsEntry* dir = folder_of(fs, *p);
    if (!dir) return std::string(kErrPathNotFound);
    auto it = dir->children.find(key_of(p->parts.back()));
    if (it == dir->children.end() || !it->second.dir) return std::string(kErrPathNotFound);
    if (!it->second.children.empty()) return std::string(kErrNotEmpty);
    // Removing the folder we stand in (or one above it) would leave cwd dangling.
    std::vector<std::string>& cwd = fs.drives[p->drive].cwd;
    // Compares the removed path with the start of the same drive's cwd, ignoring case, so removing
    // the folder itself or any folder above cwd is refused.
    if (cwd.size() >= p->parts.size() &&
        std::equal(p->parts.begin(), p->parts.end(), cwd.begin(),
                   [](const std::string& a, const std::string& b) { return equals_nocase(a, b); }))
        return "Directory in use";
    dir->children.erase(it);
    return "";
}

// Only the last part is a pattern, matched against stored names by wildcard_match. Folders are
// never removed, and the error comes only when nothing matched.
std::string fs_kill(FileSystem& fs, std::string_view pattern) {
    auto p = fs_resolve(fs, pattern);
    if (!p) return std::string(kErrInvalidDrive);
    if (p->parts.empty()) return std::string(kErrFileNotFound);
    FsEntry* dir = folder_of(fs, *p);
    if (!dir) return std::string(kErrPathNotFound);
    const std::string& last = p->parts.back();
    int removed = 0;
    // erase returns the following iterator, so the walk continues correctly after a removal.
    for (auto it = dir->children.begin(); it != dir->children.end();) {
        if (!it->second.dir && wildcard_match(last, it->second.name)) {
            it = dir->children.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed ? "" : std::string(kErrFileNotFound);
}

std::string fs_rename(FileSystem& fs, std::string_view from, std::string_view to) {
    auto a = fs_resolve(fs, from);
    auto b = fs_resolve(fs, to);
    if (!a || !b) return std::string(kErrInvalidDrive);
    // Moving between drives is refused. Within a drive the target may sit in another folder, so
    // this both renames and moves.
    if (a->drive != b->drive) return std::string(kErrInvalidDrive);
    if (a->parts.empty() || b->parts.empty() || !name_ok(b->parts.back()))
        return std::string(kErrInvalidName);
    FsEntry* src_dir = folder_of(fs, *a);
    FsEntry* dst_dir = folder_of(fs, *b);
    if (!src_dir || !dst_dir) return std::string(kErrPathNotFound);
    auto it = src_dir->children.find(key_of(a->parts.back()));
    if (it == src_dir->children.end()) return std::string(kErrFileNotFound);
    std::string new_key = key_of(b->parts.back());
    // The target key must be free, so renaming an entry in place to a spelling that differs only
    // in case ends with kErrExists.
    if (dst_dir->children.count(new_key)) return std::string(kErrExists);
    // The entry, with a folder's whole subtree, is moved out before the map node is erased, then
    // stored under the new key with the new spelling.
    FsEntry moved = std::move(it->second);
    src_dir->children.erase(it);
    moved.name = b->parts.back();
    dst_dir->children.emplace(new_key, std::move(moved));
    return "";
}

std::string fs_read(const FileSystem& fs, std::string_view text, std::string& data) {
    auto p = fs_resolve(fs, text);
    if (!p) return std::string(kErrInvalidDrive);
    const FsEntry* e = fs_lookup(fs, *p);
    // A path to the root resolves to a folder and is refused along with every other folder.
    if (!e || e->dir || p->parts.empty()) return std::string(kErrFileNotFound);
    data = e->data;
    return "";
}

std::string fs_write_path(FileSystem& fs, const FsPath& path, const std::string& data,
                          int64_t mtime) {
    if (path.parts.empty() || !name_ok(path.parts.back())) return std::string(kErrInvalidName);
    FsEntry* dir = folder_of(fs, path);
    if (!dir) return std::string(kErrPathNotFound);
    std::string key = key_of(path.parts.back());
    auto it = dir->children.find(key);
    // Overwriting keeps the existing file's stored spelling and changes only its data and mtime; a
    // folder with that name blocks the write.
    if (it != dir->children.end()) {
        if (it->second.dir) return std::string(kErrExists);
        it->second.data = data;
        it->second.mtime = mtime;
        return "";
    }
    FsEntry e;
    e.name = path.parts.back();
    e.data = data;
    e.mtime = mtime;
    dir->children.emplace(key, std::move(e));
    return "";
}

std::string fs_write(FileSystem& fs, std::string_view text, const std::string& data,
                     int64_t mtime) {
    auto p = fs_resolve(fs, text);
    if (!p) return std::string(kErrInvalidDrive);
    return fs_write_path(fs, *p, data, mtime);
}

// Any missing folders are created with the same mtime. A file standing where a folder is needed
// ends with kErrExists, and folders already created by then are kept.
std::string fs_write_creating(FileSystem& fs, std::string_view text, const std::string& data,
                              int64_t mtime) {
    auto p = fs_resolve(fs, text);
    if (!p) return std::string(kErrInvalidDrive);
    FsEntry* e = &fs.drives[p->drive].root;
    // The loop stops before the last part, which fs_write_path writes as the file; with no parts
    // it does nothing and fs_write_path reports kErrInvalidName.
    for (size_t i = 0; i + 1 < p->parts.size(); ++i) {
        if (!name_ok(p->parts[i])) return std::string(kErrInvalidName);
        std::string key = key_of(p->parts[i]);
        auto it = e->children.find(key);
        if (it == e->children.end()) {
            FsEntry d;
            d.name = p->parts[i];
            d.dir = true;
            d.mtime = mtime;
            it = e->children.emplace(key, std::move(d)).first;
        }
        if (!it->second.dir) return std::string(kErrExists);
        e = &it->second;
    }
    return fs_write_path(fs, *p, data, mtime);
}

std::vector<const FsEntry*> fs_list(const FsEntry& folder) {
    std::vector<const FsEntry*> out;
    for (const auto& [key, child] : folder.children) out.push_back(&child);
    // Folders come before files. Comparing upper-cased names matches the map's key order, so the
    // stable sort keeps key order within each group.
    std::stable_sort(out.begin(), out.end(), [](const FsEntry* a, const FsEntry* b) {
        if (a->dir != b->dir) return a->dir;
        return to_upper(a->name) < to_upper(b->name);
    });
    return out;
}

std::string fs_path_text(const FsPath& path) {
    // Drive 0 prints as A: and any other as B:. The root gives "A:/", and parts are joined without
    // a trailing slash.
    std::string s = path.drive == 0 ? "A:/" : "B:/";
    for (size_t i = 0; i < path.parts.size(); ++i) {
        if (i) s += "/";
        s += path.parts[i];
    }
    return s;
}

std::string fs_cwd_text(const FileSystem& fs) {
    FsPath p;
    p.drive = fs.current;
    p.parts = fs.drives[fs.current].cwd;
    return fs_path_text(p);
}

int64_t fs_free_bytes(const FileSystem& fs, int drive) {
    int64_t used = 0;
    sum_sizes(fs.drives[drive].root, used);
    // Both drives use the same capacity. Usage beyond it clamps to 0 free instead of going
    // negative.
    return std::max<int64_t>(0, kFlashDriveCapacity - used);
}

std::vector<std::pair<std::string, const FsEntry*>> fs_walk(const FileSystem& fs) {
    std::vector<std::pair<std::string, const FsEntry*>> out;
    // Only the drives the board has are walked, never more than kDriveCount.
    for (int d = 0; d < fs.usable_drives && d < kDriveCount; ++d)
        walk(fs.drives[d].root, d == 0 ? "A:/" : "B:/", out);
    return out;
}

}  // namespace boardsim

/*
 * Builds the lines FILES prints. listing_lines resolves the filter into a folder and a wildcard
 * pattern, lists that folder's entries that match, formats each with listing_dir_line or
 * listing_file_line in the requested style, and ends with a count summary. On a bad filter or
 * missing folder it returns no lines and sets error.
 */
#include "tools/boardsim/listing.h"

#include <cstdio>

#include "tools/boardsim/board_clock.h"
#include "tools/boardsim/text_util.h"

namespace boardsim {

namespace {

// Width of the right-aligned size column, which ArmMite also uses for <DIR>.
constexpr int kSizeWidth = 10;
constexpr std::string_view kDirMark = "<DIR>";

// Only a count of exactly 1 takes the singular, so 0 gives "0 directories".
std::string plural(long long n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

std::string listing_file_line(ListingStyle style, const FsEntry& file) {
    char size[32];
    // Right-aligns the size in ten columns: 1234 becomes six spaces then "1234".
    std::snprintf(size, sizeof size, "%*zu", kSizeWidth, file.data.size());
    switch (style) {
    case ListingStyle::PicoMite: {
        // PicoMite puts the modified time in "HH:MM DD-MM-YYYY" form before the size column.
        DateTime dt = seconds_to_datetime(file.mtime);
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "%02d:%02d %02d-%02d-%04d", dt.hour, dt.minute, dt.day,
                      dt.month, dt.year);
        return std::string(stamp) + " " + size + "  " + file.name;
    }
    case ListingStyle::ArmMite:
        return std::string(size) + "  " + file.name;
    case ListingStyle::FirstWord:
        // FirstWord puts the name first so it is the first word, followed by the size unpadded.
        return file.name + " " + std::to_string(file.data.size());
    }
    return file.name;
}

std::string listing_dir_line(ListingStyle style, const FsEntry& dir) {
    switch (style) {
    case ListingStyle::PicoMite:
        // PicoMite shows <DIR> after three spaces, with no ten-column size field.
        return "   " + std::string(kDirMark) + "  " + dir.name;
    case ListingStyle::ArmMite: {
        char mark[32];
        std::snprintf(mark, sizeof mark, "%*s", kSizeWidth, std::string(kDirMark).c_str());
        return std::string(mark) + "  " + dir.name;
    }
    case ListingStyle::FirstWord:
        return dir.name + " " + std::string(kDirMark);
    }
    return dir.name;
}

std::vector<std::string> listing_lines(const FileSystem& fs, const ListingRequest& req,
                                       std::string& error) {
    std::vector<std::string> lines;
    error.clear();

    // FILES "pattern": a folder lists that folder, anything else filters by the last part.
    std::string pattern = "*";
    // With no filter, the folder is whatever the empty path resolves to, and the pattern matches
    // everything.
    auto folder_path = fs_resolve(fs, "");
    std::string filter(trim(req.filter));
    if (!filter.empty()) {
        auto p = fs_resolve(fs, filter);
        if (!p) {
            error = std::string(kErrInvalidDrive);
            return lines;
        }
        const FsEntry* e = fs_lookup(fs, *p);
        if (e && e->dir) {
            folder_path = p;
        } else if (!p->parts.empty()) {
            pattern = p->parts.back();
            p->parts.pop_back();
            folder_path = p;
        }
    }
    const FsEntry* folder = fs_lookup(fs, *folder_path);
    if (!folder || !folder->dir) {
        error = std::string(kErrPathNotFound);
        return lines;
    }

    // When drive_line is set, the folder's path is the first line.
    if (req.drive_line) lines.push_back(fs_path_text(*folder_path));
    long long dirs = 0, files = 0;
    for (const FsEntry* e : fs_list(*folder)) {
        if (!wildcard_match(pattern, e->name)) continue;
        if (e->dir) {
            ++dirs;
            lines.push_back(listing_dir_line(req.style, *e));
        } else {
            ++files;
            lines.push_back(listing_file_line(req.style, *e));
        }
    }
    std::string summary = plural(dirs, "directory", "directories") + ", " +
                          plural(files, "file", "files");
    // Only the flash drive reports its free space.
    if (req.style == ListingStyle::PicoMite && folder_path->drive == 0)
        summary += ", " + std::to_string(fs_free_bytes(fs, 0)) + " bytes free";
    lines.push_back(summary);
    return lines;
}

}  // namespace boardsim

// The lines FILES (or ls) prints, in each family's layout.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/boardsim/families.h"
#include "tools/boardsim/file_system.h"

namespace boardsim {

struct ListingRequest {
    ListingStyle style = ListingStyle::PicoMite;
    bool drive_line = true;       // "A:/..." first
    std::string_view filter;      // optional folder or wildcard ("" = everything here)
};

// The listing's lines without line ends; error is set (and no lines given)
// when the folder does not exist.
std::vector<std::string> listing_lines(const FileSystem& fs, const ListingRequest& req,
                                       std::string& error);

// One file line of each style; exposed for the tests.
std::string listing_file_line(ListingStyle style, const FsEntry& file);
std::string listing_dir_line(ListingStyle style, const FsEntry& dir);

}  // namespace boardsim

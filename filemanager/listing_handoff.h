#pragma once
// Where a program listing read from the board goes: a file the user picks, or
// the companion editor.
#include "filemanager/board_listing.h"

// Asks for a file name and saves the listing's bytes there.
void SaveListing(const CleanedListing& listing);
// The listing goes to the companion editor through the clipboard; only a
// listing the board finished is put there.
void HandListingToEditor(const CleanedListing& listing);

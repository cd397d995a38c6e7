// Folder listings of the file store, for the listing words and the console alike: the
// entries of one folder, filtered by the ending of their names and in a fixed order, so
// that paged listings stay stable between requests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "data/store_root.h"

namespace ludora {

struct FolderEntry {
  std::string name;  // UTF-8
  bool is_folder = false;
};

// The entries of the store folder folder (a store path, see StoreRoot) whose names
// end in suffix ("" for every entry; the suffix compares without regard to ASCII case, as
// picture names from cameras often end in ".JPG"), sorted by the byte order of their
// names on disk. A name that is not valid UTF-8 is taken as GBK and converted. A missing
// folder, a file, or a path leading out of the root gives an empty list.
std::vector<FolderEntry> ScanStoreFolder(const StoreRoot& store, std::string_view folder,
                                         std::string_view suffix);

// The title of a folder entry: its name up to, not including, the last "."; a name
// without "." is its own title. Listings skip entries whose title is "" or ".".
std::string EntryTitle(std::string_view name);

}  // namespace ludora

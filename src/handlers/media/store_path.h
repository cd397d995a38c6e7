// Where the handlers' store paths lie on disk. Handlers build paths the way the store is
// laid out ("ZPVpicture\\" + date + numnum + "\\" + ...), out of request values taken as
// they come; this is the one place that maps them below `store.root` and keeps every one
// of them there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ludora {

// The file-system path of store_path, a path relative to the store root with "\\" or
// "/" as separators. Empty and "." segments are ignored, so a leading separator stays
// below the root. Returns nullopt when the path would lead out of the root: a ".."
// segment, a NUL byte, or a symbolic link that resolves outside the root (or a root that
// does not exist). Whether the file itself exists is not checked.
std::optional<std::filesystem::path> ResolveStorePath(const std::string& root,
                                                      std::string_view store_path);

// The whole text of a store text file, converted from text_encoding to UTF-8. nullopt
// when the path leads out of the root or names no readable regular file.
std::optional<std::string> ReadStoreText(const std::string& root, std::string_view store_path,
                                         const std::string& text_encoding);

}  // namespace ludora

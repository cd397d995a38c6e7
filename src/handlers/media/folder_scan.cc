// Folder listings of the file store.
#include "handlers/media/folder_scan.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "data/text_encoding.h"
#include "handlers/media/store_path.h"

namespace ludora {
namespace fs = std::filesystem;
namespace {

// Lists one store folder by the ending of its names, and cuts titles from names. ScanStoreFolder
// filters, then sorts, then converts to UTF-8; a folder that cannot be listed looks the same to
// the caller as one without matches.
char AsciiLower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool EndsWithIgnoringCase(std::string_view name, std::string_view suffix) {
  // Without this check the subtraction below would wrap around and substr would throw; an empty
  // suffix passes and matches every name.
  if (name.size() < suffix.size()) return false;
  std::string_view tail = name.substr(name.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(),
                    [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
}

}  // namespace

std::vector<FolderEntry> ScanStoreFolder(const std::string& root, std::string_view folder,
                                         std::string_view suffix) {
  std::vector<FolderEntry> entries;
  std::optional<fs::path> path = ResolveStorePath(root, folder);
  if (!path) return entries;
  std::error_code error;
  fs::directory_iterator it(*path, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::string name = it->path().filename().string();
    if (!EndsWithIgnoringCase(name, suffix)) continue;
    std::error_code type_error;
    entries.push_back({std::move(name), it->is_directory(type_error)});
  }
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  for (FolderEntry& entry : entries) {
    if (!IsValidUtf8(entry.name)) entry.name = GbkToUtf8(entry.name);
  }
  return entries;
}

// "a.b.jpg" gives "a.b", and ".jpg" gives "".
std::string EntryTitle(std::string_view name) {
  size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

}  // namespace ludora

// Folder listings of the file store.
#include "data/folder_scan.h"

#include <algorithm>

#include "base/text_encoding.h"

namespace ludora {
namespace {

// Works without the locale, so the bytes of a multi-byte UTF-8 character, all above 0x7F, pass
// through unchanged.
char AsciiLower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool EndsWithIgnoringCase(std::string_view name, std::string_view suffix) {
  // Without this check the unsigned subtraction below would wrap and substr would throw for a name
  // shorter than the suffix.
  if (name.size() < suffix.size()) return false;
  std::string_view tail = name.substr(name.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(),
                    [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
}

}  // namespace

std::vector<FolderEntry> ScanStoreFolder(const StoreRoot& store, std::string_view folder,
                                         std::string_view suffix) {
  std::vector<FolderEntry> entries;
  std::optional<std::vector<StoreEntry>> listed = store.ListFolder(folder);
  if (!listed) return entries;
  for (StoreEntry& entry : *listed) {
    if (!EndsWithIgnoringCase(entry.name, suffix)) continue;
    entries.push_back({std::move(entry.name), entry.is_folder});
  }
  // Must come before the conversion below, which changes the bytes that the order rests on.
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  for (FolderEntry& entry : entries) {
    if (!IsValidUtf8(entry.name)) entry.name = GbkToUtf8(entry.name);
  }
  return entries;
}

std::string EntryTitle(std::string_view name) {
  // Only the last dot counts: "a.tar.gz" gives "a.tar", and ".jpg", with its dot at 0, gives "".
  size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

}  // namespace ludora

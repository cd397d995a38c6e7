// Publicity notices on disk.
#include "handlers/media/notice_store.h"

#include "base/text_encoding.h"

namespace ludora {
namespace {

constexpr std::string_view kPublicityFolder = "ZPVpublicity/";

bool IsAscii(std::string_view text) {
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> ReadNoticeFile(const StoreRoot& store, const std::string& file_name) {
  std::string path = std::string(kPublicityFolder) + file_name;
  std::optional<std::string> text = store.ReadText(path);
  // An ASCII name has the same bytes in GBK, so a second read would only repeat the failed one.
  // When both forms of a non-ASCII name exist, the file under the UTF-8 name wins.
  if (text || IsAscii(file_name)) return text;
  return store.ReadText(std::string(kPublicityFolder) + Utf8ToGbk(file_name));
}

}  // namespace ludora

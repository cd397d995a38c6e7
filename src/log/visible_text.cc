// Control bytes made visible.
#include "log/visible_text.h"

#include <algorithm>

namespace ludora {

namespace {

bool IsControl(char ch) {
  const auto byte = static_cast<unsigned char>(ch);
  return byte < 0x20 || byte == 0x7f;
}

}  // namespace

std::string EscapeControlBytes(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Every request line passes here and almost none holds a control byte: those are
  // copied whole, in one go.
  const auto first = std::find_if(text.begin(), text.end(), IsControl);
  std::string shown(text.begin(), first);
  if (first == text.end()) return shown;
  shown.reserve(text.size() + 12);
  for (const char ch : text.substr(static_cast<size_t>(first - text.begin()))) {
    const auto byte = static_cast<unsigned char>(ch);
    if (IsControl(ch)) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0x0f];
    } else {
      shown += ch;
    }
  }
  return shown;
}

}  // namespace ludora

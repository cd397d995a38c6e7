// Header words.
#include "base/header_text.h"

#include <strings.h>

namespace ludora {

// The lengths are compared first, so strncasecmp reads no further than either view, neither of
// which needs a closing NUL.
bool SameHeaderWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view TrimHeaderValue(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Blanks before the CR go too: "12 \r" becomes "12".
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace ludora

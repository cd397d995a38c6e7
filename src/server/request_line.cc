// Request line splitting: only blanks separate the parts; tabs and other white space are
// part of the method or the target.
#include "server/request_line.h"

namespace ludora {

std::optional<RequestLine> ParseRequestLine(std::string_view line) {
  constexpr size_t kSearchLimit = 1000;
  std::string_view head = line.substr(0, kSearchLimit);
  size_t first = head.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = head.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  return RequestLine{std::string(line.substr(0, first)),
                     std::string(line.substr(first + 1, second - first - 1))};
}

}  // namespace ludora

// Pieces cut from a request target at fixed character positions, for the command words
// whose values follow the word directly instead of coming as named parameters.
#pragma once

#include <string_view>

namespace ludora {

// The length characters of target from position on (0 is the target's first character),
// fewer when the target ends sooner, empty when it ends before position.
inline std::string_view TargetPiece(std::string_view target, size_t position, size_t length) {
  if (position >= target.size()) return {};
  return target.substr(position, length);
}

}  // namespace ludora

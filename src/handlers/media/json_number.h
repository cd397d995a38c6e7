// Telling whether stored text can stand in a JSON reply as a number, unquoted.
#pragma once

#include <string_view>

namespace ludora {

// True when text is exactly one JSON number: an optional "-", then "0" or a digit 1-9
// followed by digits, then optionally "." and digits, then optionally "e" or "E", an
// optional sign and digits. No blanks, no "+" in front, no leading zeros, no "." at
// either end, no NaN or Infinity.
bool IsJsonNumber(std::string_view text);

}  // namespace ludora

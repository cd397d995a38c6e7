// Parameters out of a request target. The target is not split into path and query: a
// key is looked for anywhere in the whole target, and its value runs up to the next "&".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ludora {

// Returns the value after the first occurrence of key in target, or nothing when the key
// does not occur. The value starts right after the key, and one byte later for a bare key
// (a key written without its "="): that byte is skipped unseen. It runs up to the next
// "&", or to the end of the target when no "&" follows. The value is returned unchanged:
// no percent-decoding, no "+" to blank, no trimming.
std::optional<std::string> ExtractParam(std::string_view target, std::string_view key);

// A decimal integer read from the start of text as C's atoi reads it: leading blanks
// (space, tab, line ends), an optional sign, then digits up to the first other byte. No
// digits gives 0; values beyond the int range stop at its ends.
int ParseLeadingInteger(std::string_view text);

}  // namespace ludora

// The words of HTTP header lines as the side listeners and the console read them: names
// and tokens compare in any ASCII case, values lose the blanks around them.
//
// Plain functions: thread-safe.
#pragma once

#include <string_view>

namespace ludora {

// Whether a and b are the same but for the case of ASCII letters ("Content-Length",
// "content-length").
bool SameHeaderWord(std::string_view a, std::string_view b);

// text without the spaces and tabs around it, nor a CR at its end (a line's CR LF).
std::string_view TrimHeaderValue(std::string_view text);

}  // namespace ludora

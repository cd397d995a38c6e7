// Text from outside (request lines, the database's error texts) made safe to show as one
// line of a log or a console: a control byte written there raw could end the line early,
// forge a line after it, or drive the operator's terminal (ESC, BEL, a bare CR).
#pragma once

#include <string>
#include <string_view>

namespace ludora {

// text with every control byte (0x00-0x1F and 0x7F) written as "\x" and two lowercase
// hex digits ("\x1b" for ESC, "\x0d" for CR). Every other byte, UTF-8 included, and the
// backslash itself pass unchanged.
std::string EscapeControlBytes(std::string_view text);

}  // namespace ludora

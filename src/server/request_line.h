// Splitting the request line into method and target.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ludora {

struct RequestLine {
  std::string method;
  std::string target;  // may be empty
};

// The method is the text before the first blank, the target the text between the first
// and the second blank; the rest (protocol version, line end) is ignored. Fails when the
// line holds fewer than two blanks or its second blank lies beyond the first 1000 bytes.
std::optional<RequestLine> ParseRequestLine(std::string_view line);

}  // namespace ludora

// MD5 for the tests' own checks of WeChat Pay signatures. It is worked out with OpenSSL
// directly, never with the server's signing code or the local WeChat services', so a
// fault in either shows up as a mismatch instead of being shared by both sides.
#pragma once

#include <string>
#include <string_view>

namespace ludora::testing {

// The MD5 digest of text's bytes as 32 upper-case hex digits.
std::string Md5UpperHex(std::string_view text);

}  // namespace ludora::testing

// Conversions between GBK (the text of the store's files) and UTF-8 (everything else),
// and the percent-decoding of request values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ludora {

// The UTF-8 form of GBK text. Never rejects input: a byte sequence that is no GBK
// character becomes a substitute character. An empty source gives an empty result.
std::string GbkToUtf8(std::string_view gbk);

// The GBK form of UTF-8 text. Never rejects input: a broken UTF-8 sequence becomes a
// substitute character, and a character GBK cannot represent becomes "?".
std::string Utf8ToGbk(std::string_view utf8);

// Converts text between two iconv encodings with the same substitution rules; the
// two functions above are this with "GBK" and "UTF-8". Returns an empty string when
// iconv does not know one of the encodings.
std::string ConvertEncoding(std::string_view text, const char* from, const char* to);

// The outcome of a conversion that substitutes nothing.
struct StrictConversion {
  std::optional<std::string> text;  // the converted text, when every character converted
  // Otherwise the first failure. undecodable: bytes that are no character of the source
  // encoding, at byte offset in the source; else the character code_point, which the
  // target encoding lacks. line and column (in characters) count from 1.
  bool undecodable = false;
  size_t offset = 0;
  char32_t code_point = 0;
  size_t line = 0;
  size_t column = 0;
};

// Converts text between two iconv encodings and refuses instead of substituting: a byte
// sequence that is no character of from, or a character that to cannot represent (or
// represents only by another one, so that it would not read back as itself), stops the
// conversion. An unknown encoding counts as a failure at the first byte.
StrictConversion ConvertEncodingStrictly(std::string_view text, const char* from, const char* to);

// True when iconv can convert between the named encoding and UTF-8.
bool IsKnownEncoding(const std::string& encoding);

// Decodes percent escapes: "%" and the two bytes after it become the byte
// (16 * HexDigitValue(first) + HexDigitValue(second)) mod 256, whatever those bytes are.
// "+" and every other byte pass unchanged. A "%" with fewer than two bytes after it is
// kept as it is, together with what follows it.
std::string PercentDecode(std::string_view text);

// True when text is well-formed UTF-8: no broken or overlong sequence, no surrogate, no
// code point above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// 0-9 for "0"-"9", 10-15 for "a"-"f" and "A"-"F", -1 for every other byte.
int HexDigitValue(char ch);

}  // namespace ludora

// Text that an organiser uploads (a results list, a notice, a CSV from a spreadsheet):
// read in the encoding it came in, and brought into the store's encoding without losing
// a character. Spreadsheets and editors on Chinese Windows save GBK, newer ones UTF-8
// (often with a byte-order mark), Excel's "Unicode text" UTF-16; all are taken.
//
// Plain functions: thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ludora {

enum class UploadEncoding {
  kDetect,  // a byte-order mark says; else UTF-8 when the text is valid UTF-8; else GBK
  kUtf8,
  kGbk,
};

struct UploadedText {
  std::optional<std::string> utf8;  // the text, its byte-order mark dropped
  std::string encoding;             // what it was read as: "UTF-8", "GBK", "UTF-16LE", ...
  std::string error;                // when it could not be read: why, and at which line
};

// The UTF-8 form of bytes, read as encoding says. Refuses bytes that are no text of that
// encoding (for kDetect: of UTF-8 or GBK), naming the first line that holds them.
UploadedText ReadUploadedText(std::string_view bytes, UploadEncoding encoding);

struct StoreEncodedText {
  std::optional<std::string> bytes;  // the text in the store's encoding
  std::string error;                 // otherwise which character has no form in it, and where
  size_t line = 0;                   // the error's line of utf8, from 1
  char32_t code_point = 0;           // the character without a form, when that is the error
};

// The message for a character that store_encoding lacks, found where ("line 3", "the
// title").
std::string NoFormMessage(char32_t code_point, const std::string& where,
                          const std::string& store_encoding);

// utf8 in store_encoding (`store.text_encoding`), refused when a character has no form
// there: the message names the first such character, its code point and its line.
// Nothing is ever replaced by "?".
StoreEncodedText EncodeForStore(std::string_view utf8, const std::string& store_encoding);

}  // namespace ludora

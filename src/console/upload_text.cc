// Reading uploaded text and bringing it into the store's encoding, strictly.
#include "console/upload_text.h"

#include <cstdio>

#include "base/text_encoding.h"

namespace ludora {
namespace {

// ReadUploadedText compares these with the first bytes and cuts the one that matches off before
// converting, so the mark never becomes the text's first character.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

// Pads to at least four hex digits and lets longer values grow: 0xA gives U+000A, 0x1F600 gives
// U+1F600. Even eight digits fit the buffer with the prefix and the end.
std::string CodePointName(char32_t code_point) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code_point));
  return name;
}

// The character in quotes for a message, and a blank; a control character is named only
// by its code.
std::string Shown(char32_t code_point) {
  if (code_point < 0x20 || code_point == 0x7F || code_point > 0x10FFFF) return "";
  std::string utf8;
  if (code_point < 0x80) {
    utf8 += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    utf8 += static_cast<char>(0xC0 | (code_point >> 6));
    utf8 += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    // For example, U+20AC becomes E2 82 AC: its top 4 bits go into the lead byte, then 6 bits into
    // each byte that follows.
    utf8 += static_cast<char>(0xE0 | (code_point >> 12));
    utf8 += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    utf8 += static_cast<char>(0xF0 | (code_point >> 18));
    utf8 += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    utf8 += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return "\"" + utf8 + "\" ";
}

// Sets encoding before converting, so a failed read still tells what was tried. Exactly one of
// utf8 and error is filled.
UploadedText Read(std::string_view bytes, const char* encoding) {
  UploadedText text;
  text.encoding = encoding;
  StrictConversion converted = ConvertEncodingStrictly(bytes, encoding, "UTF-8");
  if (!converted.text) {
    text.error = "line " + std::to_string(converted.line) + " holds bytes that are no " +
                 encoding + " text";
    return text;
  }
  text.utf8 = std::move(converted.text);
  return text;
}

}  // namespace

UploadedText ReadUploadedText(std::string_view bytes, UploadEncoding encoding) {
  // What is uploaded for text by mistake, most often a workbook instead of its CSV.
  if (bytes.starts_with("PK\x03\x04") || bytes.starts_with("\xD0\xCF\x11\xE0")) {
    UploadedText text;
    text.error = "this is a workbook or a document, not text: save it as CSV or plain text";
    return text;
  }
  UploadedText text;
  // With kGbk chosen, these three bytes are left in place and converted as GBK like the rest.
  if (bytes.starts_with(kUtf8Mark) && encoding != UploadEncoding::kGbk) {
    text = Read(bytes.substr(kUtf8Mark.size()), "UTF-8");
  } else if (encoding == UploadEncoding::kDetect && bytes.starts_with(kUtf16LeMark)) {
    text = Read(bytes.substr(kUtf16LeMark.size()), "UTF-16LE");
  } else if (encoding == UploadEncoding::kDetect && bytes.starts_with(kUtf16BeMark)) {
    text = Read(bytes.substr(kUtf16BeMark.size()), "UTF-16BE");
  } else if (encoding == UploadEncoding::kUtf8 ||
             (encoding == UploadEncoding::kDetect && IsValidUtf8(bytes))) {
    // UTF-8 is tried before GBK because many UTF-8 byte sequences also pass as GBK and would come
    // out as wrong characters without an error. Plain ASCII is therefore reported as UTF-8.
    text = Read(bytes, "UTF-8");
  } else {
    text = Read(bytes, "GBK");
    if (!text.utf8 && encoding == UploadEncoding::kDetect) {
      text.error += " (nor UTF-8)";
    }
  }
  // Looked for after conversion, since UTF-16 bytes of ordinary ASCII text are half zeros; in
  // UTF-8 a zero byte can only be U+0000.
  if (text.utf8 && text.utf8->find('\0') != std::string::npos) {
    text.utf8.reset();
    text.error = "the text holds NUL bytes: it is no text file";
  }
  return text;
}

std::string NoFormMessage(char32_t code_point, const std::string& where,
                          const std::string& store_encoding) {
  return where + ": " + Shown(code_point) + "(" +
         CodePointName(code_point) + ") has no form in " + store_encoding +
         "; replace it and upload again";
}

StoreEncodedText EncodeForStore(std::string_view utf8, const std::string& store_encoding) {
  StoreEncodedText encoded;
  StrictConversion converted = ConvertEncodingStrictly(utf8, "UTF-8", store_encoding.c_str());
  encoded.line = converted.line;
  if (converted.text) {
    encoded.bytes = std::move(converted.text);
  } else if (converted.undecodable) {
    // Here the input itself is at fault, so code_point stays 0; only a character the store's
    // encoding lacks sets it.
    encoded.error = "line " + std::to_string(converted.line) + " is no UTF-8 text";
  } else {
    encoded.error =
        NoFormMessage(converted.code_point, "line " + std::to_string(converted.line), store_encoding);
    encoded.code_point = converted.code_point;
  }
  return encoded;
}

}  // namespace ludora

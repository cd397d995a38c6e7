// Text conversions between encodings through glibc iconv, and percent-decoding.
//
// A conversion runs in two steps through UTF-32, the way a conversion through wide
// characters would: decoding the source into code points, then encoding those into the
// target. Keeping the steps apart tells the two kinds of failure apart, which iconv
// reports with the same EILSEQ: a source byte that starts no valid character (replaced
// by U+FFFD while decoding) and a character the target cannot represent (replaced by
// "?" while encoding). A target without U+FFFD, such as GBK, so shows broken input as "?".
#include "base/text_encoding.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace ludora {

namespace {

constexpr const char* kUtf32 = std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE";
constexpr size_t kCodeUnit = sizeof(char32_t);
constexpr char32_t kReplacementCharacter = U'\uFFFD';
constexpr char32_t kUnrepresentable = U'?';

// One iconv conversion descriptor, opened per conversion so that no state is shared
// between threads, and closed on every path.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts from *in as far as iconv goes, appending to out and advancing *in and
  // *left past what was consumed. Returns 0 when everything was converted, otherwise
  // the errno that stopped iconv (EILSEQ or EINVAL) with *in at the offending byte.
  int Convert(const char** in, size_t* left, std::string* out) {
    char* src = const_cast<char*>(*in);  // iconv never writes through its input pointer
    for (;;) {
      const size_t used = out->size();
      out->resize(used + std::max<size_t>(*left * kCodeUnit, 16));
      char* dst = out->data() + used;
      size_t room = out->size() - used;
      const size_t rc = iconv(cd_, &src, left, &dst, &room);
      const int error = errno;
      out->resize(out->size() - room);
      *in = src;
      if (rc != static_cast<size_t>(-1)) return 0;
      if (error != E2BIG) return error;
    }
  }

  // Writes what a stateful target needs to return to its initial shift state.
  void Finish(std::string* out) {
    char buffer[32];
    char* dst = buffer;
    size_t room = sizeof buffer;
    iconv(cd_, nullptr, nullptr, &dst, &room);
    out->append(buffer, dst);
  }

  // Forgets any shift state, after a byte was skipped.
  void Reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

 private:
  iconv_t cd_;
};

void AppendCodePoint(char32_t code_point, std::string* utf32) {
  char bytes[kCodeUnit];
  std::memcpy(bytes, &code_point, kCodeUnit);
  utf32->append(bytes, kCodeUnit);
}

// The code points of text, each byte that starts no valid character becoming U+FFFD.
std::string DecodeToUtf32(std::string_view text, Iconv& decoder) {
  std::string utf32;
  const char* in = text.data();
  size_t left = text.size();
  while (left > 0) {
    if (decoder.Convert(&in, &left, &utf32) == 0) break;
    AppendCodePoint(kReplacementCharacter, &utf32);
    ++in;
    --left;
    decoder.Reset();
  }
  return utf32;
}

// The "?" of the target encoding, or a plain "?" byte if even that fails.
std::string UnrepresentableMark(Iconv& encoder) {
  std::string utf32;
  AppendCodePoint(kUnrepresentable, &utf32);
  const char* in = utf32.data();
  size_t left = utf32.size();
  std::string mark;
  if (encoder.Convert(&in, &left, &mark) != 0 || mark.empty()) mark = "?";
  return mark;
}

// The target form of the code points, each that the target lacks becoming "?".
std::string EncodeFromUtf32(const std::string& utf32, Iconv& encoder) {
  std::string out;
  const char* in = utf32.data();
  size_t left = utf32.size();
  while (left > 0) {
    if (encoder.Convert(&in, &left, &out) == 0) break;
    encoder.Reset();
    out += UnrepresentableMark(encoder);
    const size_t skip = std::min(left, kCodeUnit);
    in += skip;
    left -= skip;
  }
  encoder.Finish(&out);
  return out;
}

}  // namespace

std::string ConvertEncoding(std::string_view text, const char* from, const char* to) {
  if (text.empty()) return std::string();
  Iconv decoder(kUtf32, from);
  Iconv encoder(to, kUtf32);
  if (!decoder.ok() || !encoder.ok()) return std::string();
  return EncodeFromUtf32(DecodeToUtf32(text, decoder), encoder);
}

std::string GbkToUtf8(std::string_view gbk) { return ConvertEncoding(gbk, "GBK", "UTF-8"); }

std::string Utf8ToGbk(std::string_view utf8) { return ConvertEncoding(utf8, "UTF-8", "GBK"); }

StrictConversion ConvertEncodingStrictly(std::string_view text, const char* from, const char* to) {
  StrictConversion result;
  Iconv decoder(kUtf32, from);
  Iconv encoder(to, kUtf32);
  Iconv reader(kUtf32, to);
  if (!decoder.ok() || !encoder.ok() || !reader.ok()) {
    result.undecodable = true;
    result.line = result.column = 1;
    return result;
  }
  // Decoded whole: iconv stops at the first byte that starts no character.
  std::string utf32;
  const char* in = text.data();
  size_t left = text.size();
  if (left > 0 && decoder.Convert(&in, &left, &utf32) != 0) {
    result.undecodable = true;
    result.offset = static_cast<size_t>(in - text.data());
  }
  // As a rule the whole text encodes and reads back as itself at once. Otherwise it is
  // encoded again one character at a time, each read back, so the first one that is
  // missing or changes on the way is known.
  if (!result.undecodable) {
    std::string whole;
    const char* all = utf32.data();
    size_t all_left = utf32.size();
    if (all_left == 0 || encoder.Convert(&all, &all_left, &whole) == 0) {
      encoder.Finish(&whole);
      std::string back;
      const char* again = whole.data();
      size_t again_left = whole.size();
      if (again_left == 0 || reader.Convert(&again, &again_left, &back) == 0) {
        if (back == utf32) {
          result.text = std::move(whole);
          return result;
        }
      }
    }
    encoder.Reset();
    reader.Reset();
  }
  std::string out;
  size_t line = 1, column = 1;
  const size_t characters = utf32.size() / kCodeUnit;
  for (size_t i = 0; i < characters; ++i) {
    char32_t code_point;
    std::memcpy(&code_point, utf32.data() + i * kCodeUnit, kCodeUnit);
    const char* one = utf32.data() + i * kCodeUnit;
    size_t one_left = kCodeUnit;
    std::string encoded;
    bool kept = encoder.Convert(&one, &one_left, &encoded) == 0;
    if (kept) {
      std::string back;
      const char* again = encoded.data();
      size_t again_left = encoded.size();
      kept = reader.Convert(&again, &again_left, &back) == 0 && back.size() == kCodeUnit &&
             std::memcmp(back.data(), utf32.data() + i * kCodeUnit, kCodeUnit) == 0;
      reader.Reset();
    }
    if (!kept) {
      result.undecodable = false;
      result.code_point = code_point;
      result.line = line;
      result.column = column;
      return result;
    }
    out += encoded;
    if (code_point == U'\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  if (result.undecodable) {
    result.line = line;
    result.column = column;
    return result;
  }
  encoder.Finish(&out);
  result.text = std::move(out);
  return result;
}

bool IsKnownEncoding(const std::string& encoding) {
  // iconv reads an empty name as the locale's encoding; a setting left empty is a mistake.
  if (encoding.empty()) return false;
  Iconv to_utf8("UTF-8", encoding.c_str());
  Iconv from_utf8(encoding.c_str(), "UTF-8");
  return to_utf8.ok() && from_utf8.ok();
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      out += text[i++];
      continue;
    }
    if (text.size() - i < 3) {
      out.append(text.substr(i));  // too short for an escape: kept as it stands
      break;
    }
    // The conversion to unsigned char is the modulo 256 that makes "%zz" 0xEF.
    const int value = 16 * HexDigitValue(text[i + 1]) + HexDigitValue(text[i + 2]);
    out += static_cast<char>(static_cast<unsigned char>(value));
    i += 3;
  }
  return out;
}

int HexDigitValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length;
    unsigned min_code, code;
    if (lead < 0x80) { ++i; continue; }
    if (lead >= 0xC2 && lead <= 0xDF) { length = 2; min_code = 0x80; code = lead & 0x1F; }
    else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; min_code = 0x800; code = lead & 0x0F; }
    else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; min_code = 0x10000; code = lead & 0x07; }
    else return false;
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < min_code || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace ludora

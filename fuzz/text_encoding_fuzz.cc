// Fuzzes the text conversions that request values and store files go through:
// percent-decoding, GBK to UTF-8 and back, and the UTF-8 check.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text_encoding.h"
#include "fuzz_check.h"
#include "gbk_module.h"

namespace {

constexpr std::string_view kSubstitute = "\xEF\xBF\xBD";  // U+FFFD

std::string PercentEncodeAll(std::string_view bytes) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char byte : bytes) {
    encoded += '%';
    encoded += kHex[byte >> 4];
    encoded += kHex[byte & 0x0F];
  }
  return encoded;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KeepGbkModuleLoaded();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string decoded = ludora::PercentDecode(text);
  FUZZ_CHECK(decoded.size() <= text.size());
  if (text.find('%') == std::string_view::npos) FUZZ_CHECK(decoded == text);
  FUZZ_CHECK(ludora::PercentDecode(PercentEncodeAll(text)) == text);

  // Whatever the store holds, what the replies carry is well-formed UTF-8.
  const std::string utf8 = ludora::GbkToUtf8(text);
  FUZZ_CHECK(ludora::IsValidUtf8(utf8));
  FUZZ_CHECK(text.empty() == utf8.empty());

  // Every character read from GBK can be written in GBK again, except the substitute
  // for broken bytes, which GBK lacks and so writes as "?".
  std::string settled = utf8;
  for (size_t at = settled.find(kSubstitute); at != std::string::npos;
       at = settled.find(kSubstitute, at + 1)) {
    settled.replace(at, kSubstitute.size(), "?");
  }
  FUZZ_CHECK(ludora::GbkToUtf8(ludora::Utf8ToGbk(utf8)) == settled);

  // A client's text, broken or not, always has a GBK form to look the store up with.
  FUZZ_CHECK(text.empty() == ludora::Utf8ToGbk(text).empty());

  // The UTF-8 check agrees with iconv: well-formed text passes through it unchanged,
  // broken text does not.
  const bool valid = ludora::IsValidUtf8(text);
  FUZZ_CHECK(valid == (text.empty() || ludora::ConvertEncoding(text, "UTF-8", "UTF-8") == text));
  return 0;
}

// Fuzzes what the console reads of a browser's request, and what it writes of it into a
// page: forms (URL-encoded and multipart, the uploads' bodies), cookies, and the HTML
// escaping every page's values pass through. A file's bytes always lie inside the body,
// decoding never makes a value longer, and escaped text is UTF-8 that can open no tag
// and close no attribute.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text_encoding.h"
#include "console/cookies.h"
#include "console/form_data.h"
#include "console/html.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const ludora::FormData fields = ludora::FormData::FromUrlEncoded(input);
  for (const auto& [name, value] : fields.Fields()) {
    FUZZ_CHECK(name.size() + value.size() <= input.size());
  }
  ludora::CookieValue(input, "console");

  // The body after a first line that is its Content-Type, as the listener hands them on.
  const size_t line_end = input.find('\n');
  if (line_end != std::string_view::npos) {
    const std::string_view type = input.substr(0, line_end);
    const std::string_view body = input.substr(line_end + 1);
    if (const std::optional<ludora::FormData> form = ludora::FormData::FromMultipart(body, type)) {
      for (const auto& [name, value] : form->Fields()) {
        FUZZ_CHECK(name.size() + value.size() <= body.size());
      }
      for (const ludora::FormFile* file : form->Files(ludora::HeaderParameter(type, "field"))) {
        FUZZ_CHECK(file->bytes.data() >= body.data() &&
                   file->bytes.data() + file->bytes.size() <= body.data() + body.size());
      }
    }
  }

  const std::string escaped = ludora::EscapeHtml(input);
  FUZZ_CHECK(ludora::IsValidUtf8(escaped));
  FUZZ_CHECK(escaped.find_first_of("<>\"'") == std::string::npos);
  for (char ch : escaped) {
    const auto byte = static_cast<unsigned char>(ch);
    FUZZ_CHECK(byte >= 0x20 || ch == '\t' || ch == '\n' || ch == '\r');
  }
  const std::string encoded = ludora::PercentEncode(input);
  FUZZ_CHECK(ludora::PercentDecode(encoded) == input);
  return 0;
}

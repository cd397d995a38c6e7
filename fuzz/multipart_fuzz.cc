// Fuzzes the reading of uploads from the console's forms: a Content-Type line (its
// boundary) and the multipart/form-data body after it. A body that is read must hold
// parts that lie inside it, never run over a delimiter, stay within the limits, and read
// back the same once written out again.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/multipart.h"
#include "fuzz_check.h"

namespace {

// Small, so that the fuzzer reaches every bound.
ludora::MultipartLimits Limits() {
  ludora::MultipartLimits limits;
  limits.max_parts = 8;
  limits.max_part_header_bytes = 200;
  limits.max_headers_per_part = 4;
  limits.max_name_bytes = 40;
  limits.max_field_bytes = 300;
  limits.max_file_bytes = 600;
  return limits;
}

bool Inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// The form as a browser would send it, when every name can be written back quoted and
// every part's header stays within the limits.
std::optional<std::string> WriteBack(const ludora::MultipartForm& form, const std::string& boundary,
                                     const ludora::MultipartLimits& limits) {
  std::string body;
  for (const ludora::MultipartPart& part : form.parts) {
    if (part.name.find('"') != std::string::npos) return std::nullopt;
    if (part.filename && part.filename->find('"') != std::string::npos) return std::nullopt;
    std::string header = "Content-Disposition: form-data; name=\"" + part.name + "\"";
    if (part.filename) header += "; filename=\"" + *part.filename + "\"";
    header += "\r\n";
    if (!part.content_type.empty()) header += "Content-Type: " + part.content_type + "\r\n";
    if (header.size() > limits.max_part_header_bytes) return std::nullopt;
    body += "--" + boundary + "\r\n" + header + "\r\n";
    body.append(part.content);
    body += "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t line_end = input.find('\n');
  if (line_end == std::string_view::npos) return 0;
  const std::optional<std::string> boundary = ludora::MultipartBoundary(input.substr(0, line_end));
  if (!boundary) return 0;
  FUZZ_CHECK(!boundary->empty() && boundary->size() <= 70);
  const std::string_view body = input.substr(line_end + 1);

  const ludora::MultipartLimits limits = Limits();
  const ludora::MultipartResult result = ludora::ParseMultipart(body, *boundary, limits);
  if (!result.ok()) {
    FUZZ_CHECK(!result.error.empty());
    return 0;
  }
  const std::string delimiter = "\r\n--" + *boundary;
  FUZZ_CHECK(result.form->parts.size() <= limits.max_parts);
  for (const ludora::MultipartPart& part : result.form->parts) {
    FUZZ_CHECK(Inside(part.content, body));
    FUZZ_CHECK(part.content.find(delimiter) == std::string_view::npos);
    FUZZ_CHECK(part.content.size() <= (part.filename ? limits.max_file_bytes : limits.max_field_bytes));
    FUZZ_CHECK(part.name.size() <= limits.max_name_bytes);
    for (const std::string* text : {&part.name, &part.content_type}) {
      FUZZ_CHECK(text->find_first_of("\r\n") == std::string::npos);
    }
  }

  std::optional<std::string> again = WriteBack(*result.form, *boundary, limits);
  if (!again) return 0;
  const ludora::MultipartResult reread = ludora::ParseMultipart(*again, *boundary, limits);
  FUZZ_CHECK(reread.ok());
  FUZZ_CHECK(reread.form->parts.size() == result.form->parts.size());
  for (size_t i = 0; i < reread.form->parts.size(); ++i) {
    const ludora::MultipartPart& a = result.form->parts[i];
    const ludora::MultipartPart& b = reread.form->parts[i];
    FUZZ_CHECK(a.name == b.name && a.filename == b.filename && a.content == b.content);
  }
  return 0;
}

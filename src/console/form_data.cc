// Parsing forms: URL-encoded ones here, multipart bodies through console/multipart.h.
#include "console/form_data.h"

#include <algorithm>

#include "base/header_text.h"
#include "base/text_encoding.h"
#include "console/multipart.h"

namespace ludora {
namespace {

// Turns "+" into a blank before the percent escapes are decoded, so an escaped plus survives:
// "x+y%2B" becomes "x y+". In the other order it would end as a blank too.
std::string DecodeComponent(std::string_view text) {
  std::string blanks(text);
  std::replace(blanks.begin(), blanks.end(), '+', ' ');
  return PercentDecode(blanks);
}

}  // namespace

std::string HeaderParameter(std::string_view header_value, std::string_view name) {
  std::string_view rest = header_value;
  // Each round moves past one more semicolon, so the text before the first one, the media type, is
  // never taken for a parameter.
  for (size_t semicolon = rest.find(';'); semicolon != std::string_view::npos;
       semicolon = rest.find(';')) {
    rest.remove_prefix(semicolon + 1);
    // This view runs to the end of the header, not to the next semicolon. A parameter without "="
    // thus yields a name such as "a; boundary", which matches nothing, and the next round starts
    // at "boundary".
    const std::string_view parameter = TrimHeaderValue(rest);
    const size_t equals = parameter.find('=');
    if (equals == std::string_view::npos || !SameHeaderWord(TrimHeaderValue(parameter.substr(0, equals)), name)) {
      continue;
    }
    std::string_view value = TrimHeaderValue(parameter.substr(equals + 1));
    // An unquoted value ends at the next semicolon; with none left, find gives npos and substr
    // keeps the rest.
    if (!value.starts_with('"')) return std::string(TrimHeaderValue(value.substr(0, value.find(';'))));
    // A quoted string, its backslashes escaping the character after them.
    std::string unquoted;
    // Starts after the opening quote. A value whose closing quote is absent is returned as far as
    // it goes.
    for (size_t i = 1; i < value.size(); ++i) {
      if (value[i] == '"') return unquoted;
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      unquoted += value[i];
    }
    return unquoted;
  }
  return "";
}

FormData FormData::FromUrlEncoded(std::string_view text) {
  FormData form;
  while (!text.empty()) {
    const size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    // Consumes the pair and its "&" before anything is skipped, so the loop advances on every
    // round, the last pair included.
    text.remove_prefix(amp == std::string_view::npos ? text.size() : amp + 1);
    // Doubled, leading or trailing "&" make no field: "a=1&&b=2&" gives two.
    if (pair.empty()) continue;
    // Only the first "=" splits, and it does so before decoding: "a=b=c" is "a" with "b=c", and an
    // escaped "=" stays inside its name or value. A pair without "=" becomes a field with an empty
    // value.
    const size_t equals = pair.find('=');
    form.fields_.emplace_back(DecodeComponent(pair.substr(0, equals)),
                              equals == std::string_view::npos
                                  ? std::string()
                                  : DecodeComponent(pair.substr(equals + 1)));
  }
  return form;
}

std::optional<FormData> FormData::FromMultipart(std::string_view body,
                                                std::string_view content_type,
                                                size_t max_file_bytes) {
  const std::optional<std::string> boundary = MultipartBoundary(content_type);
  if (!boundary) return std::nullopt;
  MultipartLimits limits;
  limits.max_file_bytes = max_file_bytes;
  const MultipartResult parsed = ParseMultipart(body, *boundary, limits);
  if (!parsed.ok()) return std::nullopt;
  FormData form;
  for (const MultipartPart& part : parsed.form->parts) {
    if (!part.filename) {
      // An absent filename makes a field; an empty filename is still a file part and goes to the
      // test below.
      form.fields_.emplace_back(part.name, std::string(part.content));
    } else if (!part.filename->empty() || !part.content.empty()) {
      // Only the view of the content is stored, hence the body must stay alive. A part with an
      // empty filename but some bytes is kept.
      form.files_.push_back({part.name, *part.filename, part.content_type, part.content});
    }
  }
  return form;
}

std::string FormData::Value(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (key == name) return value;
  }
  return "";
}

bool FormData::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [name](const auto& field) { return field.first == name; });
}

std::vector<std::string> FormData::Values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : fields_) {
    if (key == name) values.push_back(value);
  }
  return values;
}

std::vector<const FormFile*> FormData::Files(std::string_view name) const {
  std::vector<const FormFile*> files;
  for (const FormFile& file : files_) {
    // The pointers lead into files_, so this FormData must outlive the returned vector.
    if (file.field == name) files.push_back(&file);
  }
  return files;
}

}  // namespace ludora

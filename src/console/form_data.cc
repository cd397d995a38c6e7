// Parsing forms. Multipart bodies follow RFC 7578 as browsers write them: parts between
// "--boundary" lines, each with its own header lines (Content-Disposition naming the
// field and, for a file, its filename; Content-Type) and then its bytes, the last
// boundary followed by "--".
#include "console/form_data.h"

#include <algorithm>
#include <functional>

#include "base/header_text.h"
#include "base/text_encoding.h"

namespace ludora {
namespace {

std::string DecodeComponent(std::string_view text) {
  std::string blanks(text);
  std::replace(blanks.begin(), blanks.end(), '+', ' ');
  return PercentDecode(blanks);
}

// Where needle first occurs in text at or after from, npos when it does not: a file of
// many megabytes is searched for its boundary without comparing at every byte.
size_t Find(std::string_view text, std::string_view needle, size_t from) {
  if (from > text.size()) return std::string_view::npos;
  const auto start = text.begin() + static_cast<std::ptrdiff_t>(from);
  const auto found = std::search(start, text.end(),
                                 std::boyer_moore_horspool_searcher(needle.begin(), needle.end()));
  return found == text.end() ? std::string_view::npos : static_cast<size_t>(found - text.begin());
}

// One part's header lines: the field's name, its filename if it has one, its type.
struct PartHead {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;
};

std::optional<PartHead> ReadPartHead(std::string_view head) {
  PartHead part;
  bool disposed = false;
  while (!head.empty()) {
    const size_t end = head.find('\n');
    const std::string_view line = TrimHeaderValue(head.substr(0, end));
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = TrimHeaderValue(line.substr(0, colon));
    const std::string_view value = TrimHeaderValue(line.substr(colon + 1));
    if (SameHeaderWord(name, "Content-Disposition")) {
      if (!SameHeaderWord(TrimHeaderValue(value.substr(0, value.find(';'))), "form-data")) return std::nullopt;
      disposed = true;
      part.name = HeaderParameter(value, "name");
      if (value.find("filename=") != std::string_view::npos) {
        part.filename = HeaderParameter(value, "filename");
      }
    } else if (SameHeaderWord(name, "Content-Type")) {
      part.content_type = std::string(value);
    }
  }
  if (!disposed) return std::nullopt;
  return part;
}

}  // namespace

std::string HeaderParameter(std::string_view header_value, std::string_view name) {
  std::string_view rest = header_value;
  for (size_t semicolon = rest.find(';'); semicolon != std::string_view::npos;
       semicolon = rest.find(';')) {
    rest.remove_prefix(semicolon + 1);
    const std::string_view parameter = TrimHeaderValue(rest);
    const size_t equals = parameter.find('=');
    if (equals == std::string_view::npos || !SameHeaderWord(TrimHeaderValue(parameter.substr(0, equals)), name)) {
      continue;
    }
    std::string_view value = TrimHeaderValue(parameter.substr(equals + 1));
    if (!value.starts_with('"')) return std::string(TrimHeaderValue(value.substr(0, value.find(';'))));
    // A quoted string, its backslashes escaping the character after them.
    std::string unquoted;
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
    text.remove_prefix(amp == std::string_view::npos ? text.size() : amp + 1);
    if (pair.empty()) continue;
    const size_t equals = pair.find('=');
    form.fields_.emplace_back(DecodeComponent(pair.substr(0, equals)),
                              equals == std::string_view::npos
                                  ? std::string()
                                  : DecodeComponent(pair.substr(equals + 1)));
  }
  return form;
}

std::optional<FormData> FormData::FromMultipart(std::string_view body,
                                                std::string_view content_type) {
  if (!SameHeaderWord(TrimHeaderValue(content_type.substr(0, content_type.find(';'))), "multipart/form-data")) {
    return std::nullopt;
  }
  const std::string boundary = HeaderParameter(content_type, "boundary");
  // RFC 2046 allows 1 to 70 characters.
  if (boundary.empty() || boundary.size() > 70) return std::nullopt;
  const std::string delimiter = "--" + boundary;
  // The first boundary may stand at the very start or after a preamble's line end.
  size_t at = body.starts_with(delimiter) ? 0 : Find(body, "\r\n" + delimiter, 0);
  if (at == std::string_view::npos) return std::nullopt;
  if (at != 0) at += 2;
  const std::string separator = "\r\n" + delimiter;
  FormData form;
  for (;;) {
    at += delimiter.size();
    if (body.substr(at).starts_with("--")) return form;  // the closing boundary
    // The rest of the boundary's line (blanks are allowed before its line end).
    const size_t line_end = body.find("\r\n", at);
    if (line_end == std::string_view::npos) return std::nullopt;
    const size_t head_end = body.find("\r\n\r\n", line_end);
    if (head_end == std::string_view::npos) return std::nullopt;
    const std::optional<PartHead> head =
        ReadPartHead(body.substr(line_end + 2, head_end + 2 - (line_end + 2)));
    if (!head) return std::nullopt;
    const size_t data = head_end + 4;
    const size_t next = Find(body, separator, data);
    if (next == std::string_view::npos) return std::nullopt;
    const std::string_view bytes = body.substr(data, next - data);
    if (head->filename) {
      if (!head->filename->empty() || !bytes.empty()) {
        form.files_.push_back({head->name, *head->filename, head->content_type, bytes});
      }
    } else {
      form.fields_.emplace_back(head->name, std::string(bytes));
    }
    at = next + 2;
  }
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
    if (file.field == name) files.push_back(&file);
  }
  return files;
}

}  // namespace ludora

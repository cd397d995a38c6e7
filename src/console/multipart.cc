// Reading multipart/form-data bodies. The grammar is RFC 2046's (delimiters, transport
// padding, preamble and epilogue) with RFC 7578's parts, read as browsers write them:
// CRLF line ends, no folded header lines, parameter values quoted without backslash
// escapes (browsers write '"' as "%22" and leave '\' alone, so a backslash is a
// character of the value).
#include "console/multipart.h"

#include <algorithm>
#include <functional>

namespace ludora {
namespace {

constexpr size_t kMaxBoundaryLength = 70;

char AsciiLower(char ch) {
  return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// RFC 7230's tchar: the characters of header names, types and parameter names.
bool IsTokenChar(char ch) {
  if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
}

// RFC 2046's bchars; a blank may not end the boundary.
bool IsBoundaryChar(char ch) {
  if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) return true;
  return std::string_view("'()+_,-./:=? ").find(ch) != std::string_view::npos;
}

bool IsValidBoundary(std::string_view boundary) {
  return !boundary.empty() && boundary.size() <= kMaxBoundaryLength && boundary.back() != ' ' &&
         std::all_of(boundary.begin(), boundary.end(), IsBoundaryChar);
}

// A header value of the form  type *( ";" name "=" value ), as Content-Type and
// Content-Disposition are written.
struct ParameterizedValue {
  std::string type;
  std::vector<std::pair<std::string, std::string>> parameters;  // names in lower case

  const std::string* Parameter(std::string_view name) const {
    for (const auto& [key, value] : parameters) {
      if (key == name) return &value;
    }
    return nullptr;
  }
};

std::optional<ParameterizedValue> ParseParameterized(std::string_view text) {
  ParameterizedValue parsed;
  size_t at = 0;
  auto skip_blanks = [&] {
    while (at < text.size() && IsBlank(text[at])) ++at;
  };
  auto token = [&] {
    const size_t start = at;
    while (at < text.size() && (IsTokenChar(text[at]) || text[at] == '/')) ++at;
    return text.substr(start, at - start);
  };
  skip_blanks();
  std::string_view type = token();
  if (type.empty()) return std::nullopt;
  for (char ch : type) parsed.type += AsciiLower(ch);
  for (;;) {
    skip_blanks();
    if (at == text.size()) return parsed;
    if (text[at] != ';') return std::nullopt;
    ++at;
    skip_blanks();
    if (at == text.size()) return parsed;  // a trailing ";" is harmless
    std::string_view name = token();
    skip_blanks();
    if (name.empty() || at == text.size() || text[at] != '=') return std::nullopt;
    ++at;
    skip_blanks();
    std::string value;
    if (at < text.size() && text[at] == '"') {
      const size_t close = text.find('"', at + 1);
      if (close == std::string_view::npos) return std::nullopt;
      value.assign(text.substr(at + 1, close - at - 1));
      at = close + 1;
    } else {
      value.assign(token());
      if (value.empty()) return std::nullopt;
    }
    std::string lower_name;
    for (char ch : name) lower_name += AsciiLower(ch);
    parsed.parameters.emplace_back(std::move(lower_name), std::move(value));
  }
}

// One part's header block, its lines taken apart into the part.
std::string ReadPartHeaders(std::string_view block, const MultipartLimits& limits,
                            MultipartPart* part) {
  bool has_disposition = false;
  size_t count = 0;
  while (!block.empty()) {
    const size_t end = block.find("\r\n");
    const std::string_view line = block.substr(0, end);
    block.remove_prefix(end == std::string_view::npos ? block.size() : end + 2);
    if (++count > limits.max_headers_per_part) return "a part has too many header lines";
    const size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    if (colon == std::string_view::npos || name.empty() ||
        !std::all_of(name.begin(), name.end(), IsTokenChar)) {
      return "a part's header line is not \"Name: value\"";
    }
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (value.find_first_of("\r\n") != std::string_view::npos) {
      return "a part's header line is broken";
    }
    if (EqualsIgnoringCase(name, "Content-Disposition")) {
      if (has_disposition) return "a part has two Content-Disposition lines";
      has_disposition = true;
      std::optional<ParameterizedValue> disposition = ParseParameterized(value);
      if (!disposition || disposition->type != "form-data") {
        return "a part's Content-Disposition is not form-data";
      }
      const std::string* field = disposition->Parameter("name");
      if (field == nullptr) return "a part has no field name";
      if (field->size() > limits.max_name_bytes) return "a part's field name is too long";
      part->name = *field;
      if (const std::string* file = disposition->Parameter("filename")) {
        if (file->size() > limits.max_name_bytes) return "a file name is too long";
        part->filename = *file;
      }
    } else if (EqualsIgnoringCase(name, "Content-Type")) {
      part->content_type.assign(value);
    } else if (EqualsIgnoringCase(name, "Content-Transfer-Encoding")) {
      // Browsers send content as it is; an encoded part would be stored encoded.
      if (!EqualsIgnoringCase(value, "binary") && !EqualsIgnoringCase(value, "8bit") &&
          !EqualsIgnoringCase(value, "7bit")) {
        return "a part is sent in an encoding this server does not decode";
      }
    }
  }
  if (!has_disposition) return "a part has no Content-Disposition";
  return "";
}

}  // namespace

const MultipartPart* MultipartForm::Field(std::string_view name) const {
  for (const MultipartPart& part : parts) {
    if (!part.filename && part.name == name) return &part;
  }
  return nullptr;
}

std::string_view MultipartForm::FieldValue(std::string_view name, std::string_view fallback) const {
  const MultipartPart* part = Field(name);
  return part != nullptr ? part->content : fallback;
}

std::vector<const MultipartPart*> MultipartForm::Files(std::string_view name) const {
  std::vector<const MultipartPart*> files;
  for (const MultipartPart& part : parts) {
    if (!part.filename || part.name != name) continue;
    if (part.filename->empty() && part.content.empty()) continue;
    files.push_back(&part);
  }
  return files;
}

std::optional<std::string> MultipartBoundary(std::string_view content_type) {
  std::optional<ParameterizedValue> parsed = ParseParameterized(content_type);
  if (!parsed || parsed->type != "multipart/form-data") return std::nullopt;
  const std::string* boundary = parsed->Parameter("boundary");
  if (boundary == nullptr || !IsValidBoundary(*boundary)) return std::nullopt;
  return *boundary;
}

MultipartResult ParseMultipart(std::string_view body, std::string_view boundary,
                               const MultipartLimits& limits) {
  MultipartResult result;
  auto refuse = [&result](std::string why) {
    result.error = "malformed upload: " + std::move(why);
    return std::move(result);
  };
  if (!IsValidBoundary(boundary)) return refuse("the boundary is not valid");

  // Every delimiter after the first follows a line end, so "\r\n--boundary" is searched
  // for; the first may open the body. The searcher keeps a body of adversarial near-
  // matches from costing the boundary's length at every byte.
  const std::string delimiter = "\r\n--" + std::string(boundary);
  const std::boyer_moore_searcher searcher(delimiter.begin(), delimiter.end());
  auto find_delimiter = [&](size_t from) -> size_t {
    auto found = std::search(body.begin() + static_cast<std::ptrdiff_t>(from), body.end(), searcher);
    return found == body.end() ? std::string_view::npos
                               : static_cast<size_t>(found - body.begin());
  };

  // Where the first delimiter's "--boundary" ends.
  size_t at;
  const std::string_view opening = std::string_view(delimiter).substr(2);
  if (body.starts_with(opening)) {
    at = opening.size();
  } else {
    const size_t first = find_delimiter(0);
    if (first == std::string_view::npos) return refuse("the body does not hold the boundary");
    at = first + delimiter.size();
  }

  MultipartForm form;
  for (;;) {
    // After a delimiter: "--" closes the body; otherwise transport padding and a line end.
    if (body.substr(at).starts_with("--")) break;
    while (at < body.size() && IsBlank(body[at])) ++at;
    if (!body.substr(at).starts_with("\r\n")) return refuse("a boundary line is broken");
    at += 2;

    if (form.parts.size() == limits.max_parts) return refuse("too many parts");
    MultipartPart part;
    // The header lines end at an empty line, looked for only as far as the bound on them
    // reaches; a part without header lines is refused below for its missing
    // Content-Disposition.
    std::string_view header_lines;
    size_t content_start;
    if (body.substr(at).starts_with("\r\n")) {
      content_start = at + 2;
    } else {
      // The lines with their line ends, and the empty line's.
      const size_t reach = std::min(limits.max_part_header_bytes, body.size()) + 2;
      const std::string_view window = body.substr(at, reach);
      const size_t blank = window.find("\r\n\r\n");
      if (blank == std::string_view::npos) {
        return refuse(window.size() < reach ? "the body ends inside a part's header"
                                            : "a part's header is too long");
      }
      header_lines = window.substr(0, blank);
      content_start = at + blank + 4;
    }
    std::string header_error = ReadPartHeaders(header_lines, limits, &part);
    if (!header_error.empty()) return refuse(std::move(header_error));

    // An empty content has its delimiter's line end right after the empty line.
    const size_t end = find_delimiter(content_start);
    if (end == std::string_view::npos) return refuse("the body ends before its closing boundary");
    part.content = body.substr(content_start, end - content_start);
    const size_t bound = part.filename ? limits.max_file_bytes : limits.max_field_bytes;
    if (part.content.size() > bound) {
      return refuse(part.filename ? "a file is too large" : "a field is too long");
    }
    form.parts.push_back(std::move(part));
    at = end + delimiter.size();
  }
  result.form = std::move(form);
  return result;
}

}  // namespace ludora

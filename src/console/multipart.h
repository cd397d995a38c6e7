// multipart/form-data (RFC 7578), the body a browser sends for a form with file inputs:
// the boundary out of the request's Content-Type, and the body, held whole in memory,
// taken apart into its parts. Parts are views into the body, never copies, so a batch of
// photos costs its body once.
//
// Everything here is a value or a plain function of its arguments: thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ludora {

// Bounds on what a body may hold; a body beyond any of them is refused whole. The body's
// own size is the caller's to bound before it reads it (`console.max_upload_mb`).
struct MultipartLimits {
  size_t max_parts = 1000;               // fields and files together
  size_t max_part_header_bytes = 8192;   // one part's header lines, their line ends included
  size_t max_headers_per_part = 16;
  size_t max_name_bytes = 1024;          // a field name or a file name
  size_t max_field_bytes = 1 << 20;      // the content of a part that is no file
  size_t max_file_bytes = static_cast<size_t>(-1);  // the content of one file
};

struct MultipartPart {
  std::string name;  // the form field's name (Content-Disposition's name)
  // The name of the chosen file, exactly as the browser sent it, or nullopt for a part
  // that is no file. Browser-made text: it may hold any bytes (a browser writes '"' as
  // "%22"); show it escaped, and never use it as a path.
  std::optional<std::string> filename;
  std::string content_type;  // the part's Content-Type as sent, "" when it has none
  std::string_view content;  // into the parsed body; valid while that body lives
};

struct MultipartForm {
  std::vector<MultipartPart> parts;  // in the order of the body

  // The first part named name that is no file, or nullptr.
  const MultipartPart* Field(std::string_view name) const;
  // The content of Field(name), or fallback when there is none.
  std::string_view FieldValue(std::string_view name, std::string_view fallback = {}) const;
  // The file parts named name, in order. A file input left empty (a file name "" and no
  // content, as browsers send it) is left out.
  std::vector<const MultipartPart*> Files(std::string_view name) const;
};

struct MultipartResult {
  std::optional<MultipartForm> form;  // set when the body was read
  std::string error;                  // otherwise why not, in plain words

  bool ok() const { return form.has_value(); }
};

// The boundary of a Content-Type value such as "multipart/form-data; boundary=xyz" (the
// type and the parameter's name in any case, the value bare or quoted). nullopt when
// the type is not multipart/form-data or the boundary is missing or not 1 to 70 of the
// characters RFC 2046 allows.
std::optional<std::string> MultipartBoundary(std::string_view content_type);

// Takes body apart by boundary. Refuses, with a reason, a body that does not begin with
// the boundary (after an optional preamble), lacks the closing boundary (a truncated
// upload), has a part without a form-data Content-Disposition and name, a header line
// that is not "Name: value", a Content-Transfer-Encoding other than 7bit, 8bit or binary,
// or goes beyond limits. What follows the closing boundary is ignored.
MultipartResult ParseMultipart(std::string_view body, std::string_view boundary,
                               const MultipartLimits& limits = {});

}  // namespace ludora

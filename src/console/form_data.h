// What a browser's form sends: the fields of a query or of a URL-encoded body
// (application/x-www-form-urlencoded), or the fields and files of a multipart body
// (multipart/form-data, how a form with a file input uploads). A file's bytes are not
// copied: they stay where the body is, which must outlive the FormData.
//
// A plain value; its const methods are safe to share between threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ludora {

// One file of a multipart body.
struct FormFile {
  std::string field;         // the form field's name
  std::string filename;      // as the browser gave it: never a path to write to
  std::string content_type;  // the part's Content-Type, "" when it gave none
  std::string_view bytes;    // the file's contents, inside the body
};

class FormData {
 public:
  // The fields of "a=1&b=x+y%21": "+" is a blank, percent escapes are decoded.
  static FormData FromUrlEncoded(std::string_view text);
  // The fields and files of a multipart body, its boundary from content_type (the
  // request's Content-Type); nothing when the body is not such a body or goes beyond the
  // bounds of console/multipart.h, a file beyond max_file_bytes among them. A part
  // without a filename is a field, its bytes its value.
  static std::optional<FormData> FromMultipart(std::string_view body,
                                               std::string_view content_type,
                                               size_t max_file_bytes = static_cast<size_t>(-1));

  // The first value of name, "" when there is none.
  std::string Value(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Every value of name, in order: a multiple select, repeated checkboxes.
  std::vector<std::string> Values(std::string_view name) const;
  // The files of the field name, in order; an input left empty sends a part with no
  // filename and no bytes, which is not among them.
  std::vector<const FormFile*> Files(std::string_view name) const;

  const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
  std::vector<FormFile> files_;
};

// The value of parameter name ("boundary", "charset") of a header value such as
// "multipart/form-data; boundary=xyz", unquoted; "" when absent. The name matches in any
// case.
std::string HeaderParameter(std::string_view header_value, std::string_view name);

}  // namespace ludora

// multipart/form-data bodies: what browsers send, taken apart; what is malformed or too
// large, refused whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/multipart.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace ludora {
namespace {

using ::testing::HasSubstr;

// The value itself starts with four dashes and a delimiter line puts two more in front, so a part
// in these bodies opens with six. Part(), Close() and the calls to ParseMultipart() share it; the
// parser is given the bare value, without the extra two.
constexpr const char* kBoundary = "----WebKitFormBoundary7MA4YWxkTrZu0gW";

// One part as a browser writes it.
std::string Part(const std::string& disposition, const std::string& content,
                 const std::string& more_headers = "") {
  // more_headers goes in directly before the blank line that ends the header, so each line in it
  // must bring its own "\r\n". The "\r\n" after content belongs to the next delimiter and not to
  // the value: an empty content still reads back as "".
  return std::string("--") + kBoundary + "\r\nContent-Disposition: " + disposition + "\r\n" +
         more_headers + "\r\n" + content + "\r\n";
}

// The two dashes after the boundary end the body. The line break a delimiter needs before it comes
// from the Part() written just ahead.
std::string Close() { return std::string("--") + kBoundary + "--\r\n"; }

TEST(MultipartBoundaryTest, ReadsTheBoundaryOfFormDataOnly) {
  // The media type and the parameter name match in either case, and a space may follow the ";" or
  // not. Quotes are taken off, and a blank inside them is kept, as in "a b'c", but not at the end.
  // A missing, empty or badly quoted boundary gives nullopt, not an empty string.
  const struct {
    const char* content_type;
    std::optional<std::string> boundary;
  } cases[] = {
      {"multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxkTrZu0gW",
       "----WebKitFormBoundary7MA4YWxkTrZu0gW"},
      {"Multipart/Form-Data;BOUNDARY=abc", "abc"},
      {"multipart/form-data; charset=utf-8; boundary=\"a b'c\"", "a b'c"},
      {"multipart/form-data; boundary=abc;", "abc"},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data; boundary=\"abc ", std::nullopt},   // unclosed quote
      {"multipart/form-data; boundary=\"abc \"", std::nullopt},  // ends in a blank
      {"multipart/form-data; boundary=\"a\\\"b\"", std::nullopt},  // '"' is no boundary character
      {"multipart/mixed; boundary=abc", std::nullopt},
      {"application/x-www-form-urlencoded", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MultipartBoundary(c.content_type), c.boundary) << c.content_type;
  // 70 characters is the longest boundary MIME permits, so this pair pins the limit from both
  // sides: 70 is read, 71 is refused.
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=" + std::string(70, 'x')),
            std::string(70, 'x'));
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=" + std::string(71, 'x')), std::nullopt);
}

TEST(MultipartTest, TakesApartWhatABrowserSends) {
  // Binary content holding line ends, a near-boundary and NUL bytes passes unchanged.
  const std::string jpeg = std::string("\xFF\xD8\r\n--", 6) + "----WebKitFormBoundary" +
                           std::string("\0\r\n\r\n", 5) + "\xFF\xD9";
  // The JPEG bytes agree with a real delimiter through "\r\n------WebKitFormBoundary" and then
  // hold a NUL where the "7" would stand, so a parser that stops comparing early would cut the
  // file short there.
  const std::string body =
      "preamble is ignored\r\n" +
      Part("form-data; name=\"date\"", "20240518") +
      Part("form-data; name=\"photos\"; filename=\"IMG 1;\\2.JPG\"", jpeg,
           "Content-Type: image/jpeg\r\n") +
      Part("form-data; name=\"photos\"; filename=\"%22b%22.jpg\"", "second",
           "content-type:   image/jpeg  \r\n") +
      Part("form-data; name=\"empty\"", "") +
      Part("form-data; name=\"photos\"; filename=\"\"", "", "Content-Type: application/octet-stream\r\n") +
      Part("FORM-DATA; NAME=note", "第一行\r\n第二行") + Close() + "epilogue too";

  // body is a named string because the parts point into it; it has to outlive result and must not
  // change while the parts are read.
  MultipartResult result = ParseMultipart(body, kBoundary);
  ASSERT_TRUE(result.ok()) << result.error;
  const MultipartForm& form = *result.form;
  // Six counts the file input left empty as well: it stays in parts, and only Files() leaves it
  // out.
  ASSERT_EQ(form.parts.size(), 6u);
  EXPECT_EQ(form.FieldValue("date"), "20240518");
  // The fallback is for a field that is absent. One sent with no content gives "", so the two can
  // be told apart.
  EXPECT_EQ(form.FieldValue("empty", "none"), "");
  EXPECT_EQ(form.FieldValue("missing", "none"), "none");
  EXPECT_EQ(form.FieldValue("note"), "第一行\r\n第二行");
  EXPECT_EQ(form.Field("photos"), nullptr);  // files are no fields

  std::vector<const MultipartPart*> photos = form.Files("photos");
  ASSERT_EQ(photos.size(), 2u);  // the input left empty is not a file
  EXPECT_EQ(photos[0]->filename, "IMG 1;\\2.JPG");
  EXPECT_EQ(photos[0]->content_type, "image/jpeg");
  EXPECT_EQ(photos[0]->content, jpeg);
  EXPECT_EQ(photos[1]->filename, "%22b%22.jpg");
  // This part's header was sent in lower case with blanks around the value: names match in either
  // case and the value is trimmed.
  EXPECT_EQ(photos[1]->content_type, "image/jpeg");
  EXPECT_EQ(photos[1]->content, "second");
  // Parts are views into the body, not copies.
  EXPECT_GE(photos[0]->content.data(), body.data());
  // Both ends are checked, since a view that starts inside the body could still run past its end.
  EXPECT_LE(photos[0]->content.data() + photos[0]->content.size(), body.data() + body.size());
}

// A body curl made (curl -F, kept with the fuzz seeds): its Content-Type line, then the body.
TEST(MultipartTest, ReadsABodyCurlMade) {
  const std::string seed = testing::ReadFile(testing::SourceDir() + "/fuzz/corpus/multipart/curl_form");
  const size_t line_end = seed.find('\n');
  ASSERT_NE(line_end, std::string::npos);
  // The temporary from substr() is harmless here, as boundary holds a string of its own.
  std::optional<std::string> boundary = MultipartBoundary(seed.substr(0, line_end));
  ASSERT_TRUE(boundary);
  // Cut from a view and not with seed.substr(): the parts would otherwise point into a temporary
  // string gone at the end of this statement.
  MultipartResult result = ParseMultipart(std::string_view(seed).substr(line_end + 1), *boundary);
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.form->FieldValue("date"), "20240518");
  EXPECT_EQ(result.form->FieldValue("name9pic"), "photog001");
  std::vector<const MultipartPart*> photos = result.form->Files("photos");
  ASSERT_EQ(photos.size(), 2u);
  EXPECT_EQ(photos[1]->filename, "第二张.jpg");
  EXPECT_EQ(photos[1]->content, "\xFF\xD8\xFF\xD9");
}

TEST(MultipartTest, TransportPaddingAfterABoundaryIsAllowed) {
  // Written out by hand because Part() has no place for blanks between the boundary and its line
  // end. The field name is also unquoted here.
  const std::string body = std::string("--") + kBoundary + " \t\r\nContent-Disposition: form-data; name=a\r\n\r\nx\r\n" + Close();
  MultipartResult result = ParseMultipart(body, kBoundary);
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.form->FieldValue("a"), "x");
}

TEST(MultipartTest, RefusesMalformedBodies) {
  // A whole part without a closing boundary. Dropping its last 3 characters, "x\r\n", leaves a
  // body that ends right after the header's blank line.
  const std::string field = Part("form-data; name=\"a\"", "x");
  const struct {
    const char* name;
    std::string body;
    const char* error;
  } cases[] = {
      {"empty body", "", "does not hold the boundary"},
      {"another boundary", "--other\r\nContent-Disposition: form-data; name=a\r\n\r\nx\r\n--other--",
       "does not hold the boundary"},
      {"truncated inside the content", field.substr(0, field.size() - 3), "before its closing boundary"},
      {"no closing boundary", field, "before its closing boundary"},
      {"truncated inside the header", std::string("--") + kBoundary + "\r\nContent-Disposition: form",
       "ends inside a part's header"},
      {"boundary line not ended", std::string("--") + kBoundary + "x\r\n" + Close(), "boundary line is broken"},
      {"no disposition", std::string("--") + kBoundary + "\r\nContent-Language: en\r\n\r\nx\r\n" + Close(),
       "no Content-Disposition"},
      {"no headers at all", std::string("--") + kBoundary + "\r\n\r\nx\r\n" + Close(), "no Content-Disposition"},
      {"not form-data", Part("attachment; name=\"a\"", "x") + Close(), "not form-data"},
      {"no name", Part("form-data; filename=\"a.jpg\"", "x") + Close(), "no field name"},
      {"unclosed quote", Part("form-data; name=\"a", "x") + Close(), "not form-data"},
      {"header without colon", Part("form-data; name=a", "x", "Bogus\r\n") + Close(), "not \"Name: value\""},
      {"header with a bare line feed", Part("form-data; name=a", "x", "X-A: b\nc\r\n") + Close(), "broken"},
      {"two dispositions", Part("form-data; name=a", "x", "Content-Disposition: form-data; name=b\r\n") + Close(),
       "two Content-Disposition"},
      {"base64 content", Part("form-data; name=a", "eA==", "Content-Transfer-Encoding: base64\r\n") + Close(),
       "encoding this server does not decode"},
  };
  for (const auto& c : cases) {
    MultipartResult result = ParseMultipart(c.body, kBoundary);
    EXPECT_FALSE(result.ok()) << c.name;
    // The text shows which check refused the body, so a case that fails for some other reason does
    // not pass unnoticed.
    EXPECT_THAT(result.error, HasSubstr(c.error)) << c.name;
    EXPECT_THAT(result.error, HasSubstr("malformed upload")) << c.name;
  }
}

TEST(MultipartTest, RefusesWhatGoesBeyondItsLimits) {
  // The limits are small so that each case can pass one by a little. The file's 8 bytes are more
  // than max_field_bytes allows, so accepting it also shows that files are measured by their own
  // limit.
  MultipartLimits limits;
  limits.max_parts = 2;
  limits.max_part_header_bytes = 120;
  limits.max_headers_per_part = 3;
  limits.max_name_bytes = 10;
  limits.max_field_bytes = 5;
  limits.max_file_bytes = 8;
  const std::string a = Part("form-data; name=a", "12345");
  const std::string file = Part("form-data; name=f; filename=\"x.jpg\"", "12345678");
  {
    // Two parts, a field of 5 bytes and a file of 8 all sit exactly on their limits: a limit is
    // the largest size accepted, not the first refused.
    MultipartResult at_limits = ParseMultipart(a + file + Close(), kBoundary, limits);
    ASSERT_TRUE(at_limits.ok()) << at_limits.error;
  }
  // Each body goes over one limit and stays within the others. "many header lines" has 4 lines
  // with the disposition against 3 allowed, yet is well under 120 bytes; "long header" has only 2
  // lines, one of them 123 bytes long. max_name_bytes covers field and file names alike, and
  // "abcdefghijk" is 11 against 10.
  const struct {
    const char* name;
    std::string body;
    const char* error;
  } cases[] = {
      {"three parts", a + a + a + Close(), "too many parts"},
      {"long field", Part("form-data; name=a", "123456") + Close(), "field is too long"},
      {"large file", Part("form-data; name=f; filename=\"x.jpg\"", "123456789") + Close(), "file is too large"},
      {"long field name", Part("form-data; name=abcdefghijk", "1") + Close(), "field name is too long"},
      {"long file name", Part("form-data; name=f; filename=abcdefghijk", "1") + Close(), "file name is too long"},
      {"many header lines", Part("form-data; name=a", "1", "A: 1\r\nB: 2\r\nC: 3\r\n") + Close(), "too many header lines"},
      {"long header", Part("form-data; name=a", "1", "A: " + std::string(120, 'x') + "\r\n") + Close(),
       "header is too long"},
  };
  for (const auto& c : cases) {
    MultipartResult result = ParseMultipart(c.body, kBoundary, limits);
    EXPECT_FALSE(result.ok()) << c.name;
    EXPECT_THAT(result.error, HasSubstr(c.error)) << c.name;
  }
}

}  // namespace
}  // namespace ludora

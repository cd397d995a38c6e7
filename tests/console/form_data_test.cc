// Forms as browsers send them: URL-encoded fields, and multipart bodies with fields and
// files, whose bytes are handed on exactly as they came.
#include "console/form_data.h"

#include <gtest/gtest.h>

#include <string>

namespace ludora {
namespace {

TEST(FormData, ReadsUrlEncodedFields) {
  const FormData form = FormData::FromUrlEncoded(
      "name=%E9%BB%84%E6%B2%B3+%E8%B5%9B&c=a%26b%3Dc&empty=&bare&c=second&&x=1%2B1");
  EXPECT_EQ(form.Value("name"), "黄河 赛");
  EXPECT_EQ(form.Value("c"), "a&b=c");
  EXPECT_EQ(form.Values("c"), (std::vector<std::string>{"a&b=c", "second"}));
  EXPECT_TRUE(form.Has("empty"));
  EXPECT_TRUE(form.Has("bare"));
  EXPECT_EQ(form.Value("x"), "1+1");
  EXPECT_FALSE(form.Has("missing"));
  EXPECT_EQ(form.Value("missing"), "");
}

TEST(FormData, ReadsMultipartFieldsAndFilesByteForByte) {
  // A file whose bytes hold CR LF, the boundary's dashes and NUL bytes, as JPEGs may.
  static constexpr char kJpeg[] = "\xFF\xD8\r\n--not-the-boundary\r\n\0\0\xFF\xD9";
  const std::string jpeg(kJpeg, sizeof kJpeg - 1);
  const std::string body =
      "preamble\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"csrf\"\r\n\r\n"
      "token-1\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"photos\"; filename=\"IMG %221%22.jpg\"\r\n"
      "Content-Type: image/jpeg\r\n\r\n" +
      jpeg +
      "\r\n"
      "--XyZ\r\n"
      "content-disposition: form-data; name=\"photos\"; filename=\"b.jpg\"\r\n\r\n"
      "\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"none\"; filename=\"\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n"
      "\r\n"
      "--XyZ--\r\n";
  const std::optional<FormData> form =
      FormData::FromMultipart(body, "multipart/form-data; boundary=\"XyZ\"");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->Value("csrf"), "token-1");
  const std::vector<const FormFile*> photos = form->Files("photos");
  ASSERT_EQ(photos.size(), 2u);
  // Browsers write a quote in a file name as %22; the name stays as sent.
  EXPECT_EQ(photos[0]->filename, "IMG %221%22.jpg");
  EXPECT_EQ(photos[0]->content_type, "image/jpeg");
  EXPECT_EQ(photos[0]->bytes, jpeg);
  EXPECT_EQ(photos[1]->filename, "b.jpg");
  EXPECT_EQ(photos[1]->bytes, "");
  // An empty file input sends a part without a name or bytes: no file.
  EXPECT_TRUE(form->Files("none").empty());
}

TEST(FormData, RefusesWhatIsNoMultipartBody) {
  const struct {
    const char* content_type;
    std::string body;
  } cases[] = {
      {"application/x-www-form-urlencoded", "--b\r\n"},
      {"multipart/form-data", "--b\r\n"},  // no boundary
      {"multipart/form-data; boundary=b", "no boundary here"},
      {"multipart/form-data; boundary=b",  // never closed
       "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue"},
      {"multipart/form-data; boundary=b",  // no disposition
       "--b\r\nContent-Type: text/plain\r\n\r\nvalue\r\n--b--\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(FormData::FromMultipart(c.body, c.content_type)) << c.content_type << c.body;
  }
  EXPECT_EQ(HeaderParameter("text/html; Charset=UTF-8", "charset"), "UTF-8");
}

}  // namespace
}  // namespace ludora

// Control bytes made visible, and everything else left as it is.
#include "log/visible_text.h"

#include <gtest/gtest.h>

#include <string>

namespace ludora {
namespace {

TEST(VisibleText, ControlBytesAreWrittenAsHexEscapes) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"GET /x\x1b[2J HTTP/1.0", "GET /x\\x1b[2J HTTP/1.0"},
      {"a\x07" "b\rc\nd\te", "a\\x07b\\x0dc\\x0ad\\x09e"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"张三 ~ \\x41 \xff\xfe", "张三 ~ \\x41 \xff\xfe"},  // UTF-8, a backslash, bytes over 0x7f
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControlBytes(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace ludora

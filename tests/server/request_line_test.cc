// Splitting request lines.
#include "server/request_line.h"

#include <gtest/gtest.h>

namespace ludora {
namespace {

// Checks that ParseRequestLine takes the method up to the first blank and the target up to the
// second, keeps the method's case, and gives nothing when a blank is missing or too late.
struct LineCase {
  std::string line;
  bool ok;
  const char* method;
  // nullptr leaves the target unchecked.
  const char* target;
};

// With 994 letters the second blank is byte 1000, the last allowed; 995 push it to byte 1001.
TEST(ParseRequestLine, SplitsAtTheFirstTwoBlanks) {
  const LineCase cases[] = {
      {"GET /protocoltrackname HTTP/1.0\r\n", true, "GET", "/protocoltrackname"},
      {"get /x?a=1&b=2& HTTP/1.1\r\n", true, "get", "/x?a=1&b=2&"},
      {"GET  HTTP/1.0\r\n", true, "GET", ""},
      {"GET /a b HTTP/1.0\r\n", true, "GET", "/a"},
      {"GET\t/a HTTP/1.0\r\n", false, "", ""},
      {"GET /only-target\r\n", false, "", ""},
      {"GET\r\n", false, "", ""},
      {"", false, "", ""},
      {"POST /x HTTP/1.0\r\n", true, "POST", "/x"},
      // The second blank must stand within the first 1000 bytes.
      {"GET /" + std::string(994, 'a') + " HTTP/1.0\r\n", true, "GET",
       nullptr},
      {"GET /" + std::string(995, 'a') + " HTTP/1.0\r\n", false, "", ""},
  };
  for (const LineCase& c : cases) {
    std::optional<RequestLine> parsed = ParseRequestLine(c.line);
    // Asserted, since parsed is dereferenced below.
    ASSERT_EQ(parsed.has_value(), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(parsed->method, c.method) << c.line;
    if (c.target != nullptr) {
      EXPECT_EQ(parsed->target, c.target) << c.line;
    }
  }
}

}  // namespace
}  // namespace ludora

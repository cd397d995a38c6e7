// Reply headers and date texts, byte for byte.
#include "server/reply.h"

#include <gtest/gtest.h>

#include <clocale>

namespace ludora {
namespace {

// 2026-01-05 03:04:05 UTC, a Monday.
constexpr std::time_t kFifthOfJanuary = 1767582245;

// The two formats differ by the blank after the comma: replies have "Mon,05" and file dates "Mon,
// 05".
TEST(HttpDate, BothFormatsWithTwoDigitDaysAndEnglishNames) {
  EXPECT_EQ(HttpDate(kFifthOfJanuary, kReplyDateFormat), "Mon,05 Jan 2026 03:04:05 GMT");
  EXPECT_EQ(HttpDate(kFifthOfJanuary, kFileDateFormat), "Mon, 05 Jan 2026 03:04:05 GMT");
  EXPECT_EQ(HttpDate(0, kFileDateFormat), "Thu, 01 Jan 1970 00:00:00 GMT");
  // The last second of 2026 in UTC; a shift to a zone east of it would show the next year.
  EXPECT_EQ(HttpDate(1798761599, kReplyDateFormat), "Thu,31 Dec 2026 23:59:59 GMT");
}

TEST(HttpDate, IgnoresTheLocale) {
  const char* before = std::setlocale(LC_ALL, nullptr);
  // Copied, because a later setlocale call may overwrite the text that the pointer leads to.
  std::string saved = before != nullptr ? before : "C";
  // Whatever locales the machine has, the names must not follow them.
  for (const char* name : {"de_DE.UTF-8", "zh_CN.UTF-8", "C.UTF-8"}) {
    // On a machine without this locale the call fails and leaves the current one in place, so the
    // check still holds.
    std::setlocale(LC_ALL, name);
    EXPECT_EQ(HttpDate(kFifthOfJanuary, kFileDateFormat), "Mon, 05 Jan 2026 03:04:05 GMT");
  }
  // The locale belongs to the whole process and would otherwise carry over into later tests.
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(ReplyHeaders, TemplatesByteForByte) {
  const std::string date = "Mon,05 Jan 2026 03:04:05 GMT";
  EXPECT_EQ(JsonReplyHeader(date, 9),
            "HTTP/1.0 200 OK\r\nServer: ReZuvore Server\r\nDate: Mon,05 Jan 2026 03:04:05 GMT\r\n"
            "Content-Type: text/html\r\nAccept-Ranges: bytes\r\nContent-Length: 9\r\n\r\n");
  // Three billion is more than a signed 32-bit number holds. File headers stop without the blank
  // line, which LastModifiedLine adds.
  EXPECT_EQ(FileReplyHeaderHtml("D", 3000000000LL),
            "HTTP/1.0 200 OK\r\nServer: ReZuvore Server\r\nDate: D\r\nContent-Type: text/html\r\n"
            "Accept-Ranges: bytes\r\nContent-Length: 3000000000\r\n");
  EXPECT_EQ(FileReplyHeaderMsword("D", 12),
            "HTTP/1.0 200 OK\r\nServer: ReZuvore Server\r\nDate: D\r\n"
            "Content-Type: application/msword\r\nAccept-Ranges: bytes\r\nContent-Length: 12\r\n");
  EXPECT_EQ(LastModifiedLine("L"), "Last-Modified: L\r\n\r\n");
}

}  // namespace
}  // namespace ludora

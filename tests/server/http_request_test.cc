// Framing side-listener requests: when a request is whole, and what is refused before
// its body is read.
#include "server/http_request.h"

#include <gtest/gtest.h>

#include <string>

namespace ludora {
namespace {

// Checks how the bytes read so far become a request. FrameHttpRequest is given the input and
// whether it has ended, says if the request is complete, and fills in an HttpRequest. A refused
// request counts as complete too, with the status to answer in its refusal field. The first test
// runs a table of such inputs, the second reads the parts of one accepted request, and the third
// goes the other way, turning an HttpAnswer into bytes.
struct FramingCase {
  const char* name;
  std::string input;
  // Tells a pause from an end: the same unfinished head is incomplete while this is false and
  // refused with 400 once it is true.
  bool ended;
  bool complete;
  // The HTTP status the request is refused with, or 0 when it is accepted.
  int refusal;
  std::string body;
};

TEST(HttpRequestFraming, KnowsWhenARequestIsWholeOrRefused) {
  // One hundred billion does not fit in 32 bits, so a parser that narrowed the length would judge
  // a different number.
  const std::string huge_length = "POST /p HTTP/1.1\r\nContent-Length: 100000000000\r\n\r\n";
  const FramingCase cases[] = {
      {"a GET without a body", "GET /healthz HTTP/1.0\r\n\r\n", false, true, 0, ""},
      {"bare line feeds", "GET / HTTP/1.1\nHost: a\n\n", false, true, 0, ""},
      {"a head still coming", "GET /healthz HTTP/1.1\r\nHost: a\r\n", false, false, 0, ""},
      {"a head cut short", "GET /healthz HTTP/1.1\r\nHost: a\r\n", true, true, 400, ""},
      {"a body still coming", "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc", false, false,
       0, ""},
      {"a whole body", "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcde", false, true, 0,
       "abcde"},
      {"a body cut short", "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc", true, true, 400,
       ""},
      // Refused at once, from the header alone: no body is waited for.
      {"a length over the limit", huge_length, false, true, 413, ""},
      {"a length that is no number", "POST /p HTTP/1.1\r\nContent-Length: 5x\r\n\r\n", false,
       true, 400, ""},
      {"chunks", "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       false, true, 0, "abcde"},
      {"chunks still coming", "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n",
       false, false, 0, ""},
      {"chunks over the limit", "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nfffff\r\n",
       false, true, 413, ""},
      {"both length and chunks", "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
       false, true, 400, ""},
      {"another coding", "POST /p HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", false, true, 501,
       ""},
      {"no version", "GET /\r\n\r\n", false, true, 400, ""},
      {"another version", "GET / HTTP/2.0\r\n\r\n", false, true, 505, ""},
      {"a folded header", "GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", false, true, 400, ""},
      {"a head over the limit", "GET / HTTP/1.1\r\nX: " + std::string(20000, 'x'), false, true,
       431, ""},
  };
  for (const FramingCase& c : cases) {
    // Fresh for each row, so that nothing left by one input can satisfy the checks of the next.
    HttpRequest request;
    size_t head_end = 0;
    const HttpFraming framing = FrameHttpRequest(c.input, c.ended, HttpLimits{}, &head_end, &request);
    EXPECT_EQ(framing == HttpFraming::kComplete, c.complete) << c.name;
    // An incomplete request has no outcome yet, so its refusal and body are not looked at.
    if (!c.complete) continue;
    EXPECT_EQ(request.refusal, c.refusal) << c.name;
    if (c.refusal == 0) {
      EXPECT_EQ(request.body, c.body) << c.name;
    }
  }
}

TEST(HttpRequestFraming, ReadsTargetHeadersAndParameters) {
  HttpRequest request;
  size_t head_end = 0;
  ASSERT_EQ(FrameHttpRequest("GET /events?after=12&x=a%20b HTTP/1.1\r\nhost: Admin:1970\r\n"
                             "Last-Event-ID: 7\r\n\r\n",
                             false, HttpLimits{}, &head_end, &request),
            HttpFraming::kComplete);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/events");
  // Sent as "host": names match in either case, while the value keeps its capital.
  EXPECT_EQ(request.Header("Host"), "Admin:1970");
  EXPECT_EQ(request.Header("last-event-id"), "7");
  EXPECT_FALSE(request.HasHeader("Content-Length"));
  EXPECT_EQ(request.Param("after"), "12");
  EXPECT_EQ(request.Param("x"), "a b");
  EXPECT_EQ(request.Param("missing"), "");
}

// The length of 10 is the nine characters of "not found" plus the line feed. Added headers go
// between Content-Length and Connection.
TEST(HttpAnswer, ClosesItsConnectionAndCountsItsBody) {
  HttpAnswer answer;
  answer.status = 404;
  answer.body = "not found\n";
  answer.headers.emplace_back("Allow", "GET");
  EXPECT_EQ(HttpAnswerBytes(answer),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 10\r\nAllow: GET\r\nConnection: close\r\n\r\nnot found\n");
}

}  // namespace
}  // namespace ludora

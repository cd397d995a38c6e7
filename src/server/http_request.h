// HTTP/1.x requests as the side listeners take them (WeChat Pay's notifications, the
// admin pages): a request line, header lines, and a body of Content-Length bytes or in
// chunks, read whole before anything is served. Every answer closes its connection, so
// no request ever follows another on one connection.
//
// Plain functions and values: thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ludora {

struct HttpLimits {
  size_t max_head = 16 * 1024;  // the request line and the headers
  size_t max_body = 64 * 1024;
  // False: a body in chunks is refused with 411, so that a large body, whose chunks would
  // be decoded again each time more of them came, must announce its length. Browsers
  // and nginx always do.
  bool chunked = true;
};

struct HttpRequest {
  std::string method;   // as sent, "GET"
  std::string target;   // as sent, "/status.json?x=1"
  std::string path;     // the target before "?"
  std::string query;    // the target after "?", "" when none
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;     // decoded from its chunks when it came in chunks
  // 0 for a request that can be served; else the status it is refused with: 400 for a
  // malformed one, 411 for a body in chunks where the limits take none, 413 for a body
  // over the limit (known from Content-Length before any of it is read), 431 for a head
  // over the limit, 501 for a transfer coding other than chunked, 505 for a version other
  // than HTTP/1.x.
  int refusal = 0;

  // The first header of that name, in any case; "" when there is none.
  std::string_view Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // The query parameter's value, percent-decoded; "" when absent.
  std::string Param(std::string_view name) const;
};

enum class HttpFraming { kNeedMore, kComplete };

// Looks at what a client has sent so far. kComplete when the request is whole, or is
// refused (request->refusal set), in which case what remains unread is never read;
// kNeedMore while more must come. input_ended: the client sent all it will, and a request
// cut short is refused. *head_end caches where the head ended across calls (0 at first).
HttpFraming FrameHttpRequest(std::string_view input, bool input_ended, const HttpLimits& limits,
                             size_t* head_end, HttpRequest* request);

// An answer, always with "Connection: close", and with Content-Type and Content-Length
// unless it is a 204 (whose body is ignored).
struct HttpAnswer {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // more header lines
};

// The answer's bytes: status line, headers, blank line, body.
std::string HttpAnswerBytes(const HttpAnswer& answer);

// The reason phrase of a status ("Not Found").
std::string_view HttpReason(int status);

}  // namespace ludora

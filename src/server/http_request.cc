// Framing and parsing HTTP/1.x requests strictly: a head that is not well-formed is
// refused rather than guessed at, since every sender of the side listeners (WeChat Pay,
// nginx, browsers, load balancers) writes well-formed requests.
#include "server/http_request.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "base/header_text.h"
#include "base/text_encoding.h"

namespace ludora {
namespace {

// Turns the bytes received so far on a connection into a parsed request or a refusal status, and
// an answer into the bytes to send. FrameHttpRequest is called again with the whole input as it
// grows: the head is found and parsed once, remembered through the caller's head_end and request,
// and the headers then decide whether a chunked, a counted or no body follows. A request that
// cannot be served also comes back as kComplete, with refusal set to the status to answer, so
// kNeedMore purely means that more bytes are awaited.
bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative; the cast makes them fail the
    // 0x7f test instead.
    const auto byte = static_cast<unsigned char>(ch);
    if (byte <= 0x20 || byte >= 0x7f || std::string_view("()<>@,;:\\\"/[]?={}").find(ch) !=
                                            std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Where the head ends (just past its blank line), or npos while it has not.
size_t HeadEnd(std::string_view input) {
  for (size_t at = input.find('\n'); at != std::string_view::npos; at = input.find('\n', at + 1)) {
    if (at + 1 < input.size() && input[at + 1] == '\n') return at + 2;
    if (at + 2 < input.size() && input[at + 1] == '\r' && input[at + 2] == '\n') return at + 3;
  }
  return std::string_view::npos;
}

// Fills the request from its head; false when the head is malformed.
bool ParseHead(std::string_view head, HttpRequest* request) {
  size_t line_end = head.find('\n');
  std::string_view line = TrimHeaderValue(head.substr(0, line_end));
  const size_t first = line.find(' ');
  const size_t last = line.rfind(' ');
  // Fewer than two spaces means a part is missing. Splitting at the first and the last space
  // leaves extra blanks in the target, where the control check refuses those inside it.
  if (first == std::string_view::npos || first == last) return false;
  request->method = std::string(line.substr(0, first));
  request->target = std::string(TrimHeaderValue(line.substr(first + 1, last - first - 1)));
  const std::string_view version = line.substr(last + 1);
  const auto control = [](char ch) {
    return static_cast<unsigned char>(ch) <= 0x20 || static_cast<unsigned char>(ch) == 0x7f;
  };
  if (!IsToken(request->method) || request->target.empty() ||
      std::any_of(request->target.begin(), request->target.end(), control) ||
      !version.starts_with("HTTP/")) {
    return false;
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    // Returns true although the request is refused: on false the caller would overwrite this 505
    // with 400.
    request->refusal = 505;
    return true;
  }
  const size_t question = request->target.find('?');
  request->path = request->target.substr(0, question);
  // Only the first '?' splits: "/a?b=1?2" gives path "/a" and query "b=1?2".
  request->query = question == std::string::npos ? "" : request->target.substr(question + 1);

  size_t at = line_end + 1;
  while (at < head.size()) {
    line_end = head.find('\n', at);
    if (line_end == std::string_view::npos) line_end = head.size();
    const std::string_view header = head.substr(at, line_end - at);
    at = line_end + 1;
    if (TrimHeaderValue(header).empty()) break;  // the blank line
    // A folded line (obsolete) or a name with blanks could smuggle a second meaning.
    if (header.front() == ' ' || header.front() == '\t') return false;
    const size_t colon = header.find(':');
    if (colon == std::string_view::npos || !IsToken(header.substr(0, colon))) return false;
    request->headers.emplace_back(std::string(header.substr(0, colon)),
                                  std::string(TrimHeaderValue(header.substr(colon + 1))));
  }
  return true;
}

// The whole text must be digits: "12x" stops early, "-1" does not parse, and a number beyond 64
// bits is an error rather than a wrapped value.
bool ParseLength(std::string_view text, uint64_t* value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

// Decodes chunks from input. kNeedMore while the last chunk has not come; refusal set
// when they are malformed or too large.
HttpFraming Dechunk(std::string_view input, bool input_ended, size_t max_body,
                    HttpRequest* request) {
  std::string body;
  size_t at = 0;
  for (;;) {
    const size_t line_end = input.find('\n', at);
    if (line_end == std::string_view::npos) break;
    std::string_view size_text = TrimHeaderValue(input.substr(at, line_end - at));
    size_text = size_text.substr(0, size_text.find(';'));  // chunk extensions are ignored
    uint64_t size = 0;
    const auto [end, error] =
        std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
    // Sizes are bare hexadecimal: "1A;x=y" is 26, while "0x10" stops at the 'x' and is refused.
    if (size_text.empty() || error != std::errc() || end != size_text.data() + size_text.size()) {
      request->refusal = 400;
      return HttpFraming::kComplete;
    }
    // The first test must come before the sum: with one byte decoded, a size of ffffffffffffffff
    // would wrap the sum to 0 and pass.
    if (size > max_body || body.size() + size > max_body) {
      request->refusal = 413;
      return HttpFraming::kComplete;
    }
    const size_t data = line_end + 1;
    if (size == 0) {
      // The trailer section (its lines are not kept) ends with a blank line, which may
      // follow this line at once.
      if (HeadEnd(input.substr(line_end)) == std::string_view::npos) break;
      request->body = std::move(body);
      return HttpFraming::kComplete;
    }
    if (input.size() < data + size + 1) break;
    body.append(input.substr(data, size));
    size_t next = data + size;
    if (input.substr(next).starts_with("\r\n")) {
      next += 2;
    } else if (input.substr(next).starts_with("\n")) {
      next += 1;
    } else if (input.size() - next >= 2) {
      request->refusal = 400;
      return HttpFraming::kComplete;
    } else {
      break;
    }
    at = next;
  }
  if (input_ended) {
    request->refusal = 400;
    return HttpFraming::kComplete;
  }
  return HttpFraming::kNeedMore;
}

}  // namespace

// The first header of that name wins. The view points into this request's headers, and is empty
// both for a missing header and for an empty value; HasHeader tells the two apart.
std::string_view HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (SameHeaderWord(key, name)) return value;
  }
  return {};
}

bool HttpRequest::HasHeader(std::string_view name) const {
  for (const auto& header : headers) {
    if (SameHeaderWord(header.first, name)) return true;
  }
  return false;
}

// Compares name with the raw, undecoded key and takes the first match. A key without '=' gives "",
// the same as a missing one.
std::string HttpRequest::Param(std::string_view name) const {
  std::string_view rest(query);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const size_t equals = pair.find('=');
    if (pair.substr(0, equals) == name) {
      return equals == std::string_view::npos ? "" : PercentDecode(pair.substr(equals + 1));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return "";
}

HttpFraming FrameHttpRequest(std::string_view input, bool input_ended, const HttpLimits& limits,
                             size_t* head_end, HttpRequest* request) {
  if (*head_end == 0) {
    // The head, blank line included, must fit in max_head: with a limit of 100, one of 100 bytes
    // passes and one of 101 gets 431.
    const size_t end = HeadEnd(input.substr(0, limits.max_head));
    if (end == std::string_view::npos) {
      if (input.size() >= limits.max_head) {
        request->refusal = 431;
        return HttpFraming::kComplete;
      }
      if (!input_ended) return HttpFraming::kNeedMore;
      request->refusal = 400;
      return HttpFraming::kComplete;
    }
    *head_end = end;
    *request = HttpRequest{};
    if (!ParseHead(input.substr(0, end), request)) request->refusal = 400;
    // The body of a refused head is not waited for.
    if (request->refusal != 0) return HttpFraming::kComplete;
  }
  const std::string_view rest = input.substr(*head_end);
  const std::string_view coding = request->Header("Transfer-Encoding");
  if (!coding.empty()) {
    if (!SameHeaderWord(coding, "chunked")) {
      request->refusal = 501;
      return HttpFraming::kComplete;
    }
    // Both at once is how requests are smuggled past a proxy.
    if (request->HasHeader("Content-Length")) {
      request->refusal = 400;
      return HttpFraming::kComplete;
    }
    if (!limits.chunked) {
      request->refusal = 411;
      return HttpFraming::kComplete;
    }
    return Dechunk(rest, input_ended, limits.max_body, request);
  }
  uint64_t length = 0;
  // HasHeader makes an empty Content-Length a 400. Without the header length stays 0, so a plain
  // GET is complete with its head.
  if (request->HasHeader("Content-Length") &&
      !ParseLength(request->Header("Content-Length"), &length)) {
    request->refusal = 400;
    return HttpFraming::kComplete;
  }
  // Judged on the announced length, so an oversized upload is refused before its body arrives.
  if (length > limits.max_body) {
    request->refusal = 413;
    return HttpFraming::kComplete;
  }
  if (rest.size() < length) {
    if (!input_ended) return HttpFraming::kNeedMore;
    request->refusal = 400;
    return HttpFraming::kComplete;
  }
  // Copies exactly length bytes, so the request does not depend on the input buffer; bytes after
  // them are ignored.
  request->body = std::string(rest.substr(0, length));
  return HttpFraming::kComplete;
}

// Also gives the body text of refusals in HttpListener::Serve, so a new refusal status needs a
// case here.
std::string_view HttpReason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 421: return "Misdirected Request";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

std::string HttpAnswerBytes(const HttpAnswer& answer) {
  std::string bytes = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                      std::string(HttpReason(answer.status)) + "\r\n";
  // A 204 has no body, and says nothing of one (RFC 9110).
  if (answer.status != 204) {
    bytes += "Content-Type: " + answer.content_type + "\r\n";
    bytes += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  }
  for (const auto& [name, value] : answer.headers) bytes += name + ": " + value + "\r\n";
  // The listener ends the connection after each answer, and this tells the client not to reuse it.
  // The second CRLF ends the head.
  bytes += "Connection: close\r\n\r\n";
  bytes += answer.body;
  return bytes;
}

}  // namespace ludora

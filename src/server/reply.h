// HTTP/1.0 replies: the fixed header templates, the two date formats, and the sending of
// a JSON reply. Every reply is "HTTP/1.0 200 OK"; a request that cannot be served gets
// no reply at all.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace ludora {

// Date line of JSON replies whose handler forms the date itself (no blank after the comma).
inline constexpr const char* kReplyDateFormat = "%a,%d %b %Y %H:%M:%S GMT";
// The worker's start date and the Last-Modified line of file replies.
inline constexpr const char* kFileDateFormat = "%a, %d %b %Y %H:%M:%S GMT";

// The GMT date text of time in one of the two formats above (or any format built from
// %a %d %b %Y %H %M %S and literal text). Day and month names are always English,
// whatever the machine's locale.
std::string HttpDate(std::time_t time, const char* format);

// The current time in the reply format.
std::string ReplyDateNow();

// The header of a JSON reply for a body of body_length bytes.
std::string JsonReplyHeader(const std::string& date, size_t body_length);

// The two file-reply headers; neither ends with the blank line, which the Last-Modified
// line supplies.
std::string FileReplyHeaderHtml(const std::string& date, long long content_length);
std::string FileReplyHeaderMsword(const std::string& date, long long content_length);
std::string LastModifiedLine(const std::string& file_date);

// What a handler answers: bytes to send and, for a file reply, the open file whose
// first file_size bytes follow them. The server sends it whole within the reply's
// deadline; when the file turns out shorter than file_size (it shrank while being sent),
// or is written to while being sent (an upload over it, in place), sending stops there
// and the client sees fewer bytes than Content-Length announced, never bytes that are
// not the file's.
struct Reply {
  std::string bytes;
  UniqueFd file;
  long long file_size = 0;
  // The file's modification time when it was opened: bytes written since belong to
  // another file.
  timespec file_modified{};
  // The handler has just opened and looked at the file: the first sendfile, when nothing
  // waited in between, needs no second look.
  bool file_just_checked = false;

  bool Empty() const { return bytes.empty() && !file.Valid(); }
  long long Size() const { return static_cast<long long>(bytes.size()) + file_size; }
};

// Adds a JSON reply: the header for body, then body.
void SendReply(Reply& reply, std::string_view body, const std::string& date);

}  // namespace ludora

// HTTP/1.0 replies: the fixed header templates, the two date formats, and the sending of
// a JSON reply. Every reply is "HTTP/1.0 200 OK"; a request that cannot be served gets
// no reply at all.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "net/block_socket.h"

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

// Sends header and body in one Write, each send waiting up to send_timeout_s seconds.
// Throws as Write does.
void SendReply(CBlockSocket& connection, std::string_view body, const std::string& date,
               int send_timeout_s = 10);

}  // namespace ludora

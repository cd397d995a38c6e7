// Reply headers and dates. Dates are formatted by hand from the GMT calendar fields so
// that day and month names stay English whatever locale the process runs in.
#include "server/reply.h"

#include <cstdio>

namespace ludora {
namespace {

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void AppendTwoDigits(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

// Fills the "%d" of a header template with a length, and "%s" with a date.
std::string FillTemplate(const char* header_template, const std::string& date,
                         long long length) {
  std::string out;
  for (const char* p = header_template; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += date;
      ++p;
    } else if (p[0] == '%' && p[1] == 'd') {
      out += std::to_string(length);
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

constexpr const char* kJsonHeader =
    "HTTP/1.0 200 OK\r\nServer: ReZuvore Server\r\nDate: %s\r\nContent-Type: text/html\r\n"
    "Accept-Ranges: bytes\r\nContent-Length: %d\r\n\r\n";
constexpr const char* kFileHeaderHtml =
    "HTTP/1.0 200 OK\r\nServer: ReZuvore Server\r\nDate: %s\r\nContent-Type: text/html\r\n"
    "Accept-Ranges: bytes\r\nContent-Length: %d\r\n";
constexpr const char* kFileHeaderMsword =
    "HTTP/1.0 200 OK\r\nServer: ReZuvore Server\r\nDate: %s\r\n"
    "Content-Type: application/msword\r\nAccept-Ranges: bytes\r\nContent-Length: %d\r\n";

}  // namespace

std::string HttpDate(std::time_t time, const char* format) {
  // gmtime_r takes glibc's time-zone lock, which every worker would contend for on every
  // reply; the fields change once a second.
  thread_local std::time_t cached_time = -1;
  thread_local std::tm fields{};
  if (time != cached_time) {
    gmtime_r(&time, &fields);
    cached_time = time;
  }
  std::string out;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%' || p[1] == '\0') {
      out += *p;
      continue;
    }
    switch (*++p) {
      case 'a': out += kDayNames[fields.tm_wday]; break;
      case 'b': out += kMonthNames[fields.tm_mon]; break;
      case 'd': AppendTwoDigits(out, fields.tm_mday); break;
      case 'Y': out += std::to_string(fields.tm_year + 1900); break;
      case 'H': AppendTwoDigits(out, fields.tm_hour); break;
      case 'M': AppendTwoDigits(out, fields.tm_min); break;
      case 'S': AppendTwoDigits(out, fields.tm_sec); break;
      default: out += '%'; out += *p; break;
    }
  }
  return out;
}

std::string ReplyDateNow() { return HttpDate(std::time(nullptr), kReplyDateFormat); }

std::string JsonReplyHeader(const std::string& date, size_t body_length) {
  return FillTemplate(kJsonHeader, date, static_cast<long long>(body_length));
}

std::string FileReplyHeaderHtml(const std::string& date, long long content_length) {
  return FillTemplate(kFileHeaderHtml, date, content_length);
}

std::string FileReplyHeaderMsword(const std::string& date, long long content_length) {
  return FillTemplate(kFileHeaderMsword, date, content_length);
}

std::string LastModifiedLine(const std::string& file_date) {
  return "Last-Modified: " + file_date + "\r\n\r\n";
}

void SendReply(Reply& reply, std::string_view body, const std::string& date) {
  reply.bytes += JsonReplyHeader(date, body.size());
  reply.bytes.append(body);
}

}  // namespace ludora

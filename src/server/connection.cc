// A connection's sending: bytes with send(), then the file with sendfile() straight from
// the page cache, the header marked as "more to come" so header and body leave in full
// segments.
#include "server/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace ludora {
namespace {

// Errors of the socket, as opposed to errors reading the file.
bool IsSocketError(int error_number) {
  switch (error_number) {
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case EBADF:
    case ENOTSOCK:
      return true;
    default:
      return false;
  }
}

// sendfile moves at most this much per call.
constexpr long long kLargestSendfile = 1LL << 30;

// Whether the file is still the one whose size the header announced: written to since
// it was opened (an upload replacing it in place), the bytes ahead are another file's.
bool FileUnchanged(const Reply& reply) {
  struct stat status {};
  if (fstat(reply.file.Get(), &status) != 0) return false;
  return status.st_mtim.tv_sec == reply.file_modified.tv_sec &&
         status.st_mtim.tv_nsec == reply.file_modified.tv_nsec &&
         status.st_size >= reply.file_size;
}

}  // namespace

SendProgress SendSome(Connection& connection, int* error_number) {
  Reply& reply = connection.reply;
  const int fd = connection.socket.Get();
  const bool file_follows = reply.file.Valid() && reply.file_size > 0;
  // sendfile pushes its last piece out at once unless the socket is corked; plain bytes
  // are held back by MSG_MORE alone.
  if (file_follows && connection.closes_after_reply && !connection.corked) {
    const int on = 1;
    connection.corked = setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on) == 0;
  }
  const bool more = file_follows || connection.closes_after_reply;
  while (connection.bytes_sent < reply.bytes.size()) {
    ssize_t sent = send(fd, reply.bytes.data() + connection.bytes_sent,
                        reply.bytes.size() - connection.bytes_sent,
                        MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        reply.file_just_checked = false;
        return SendProgress::kBlocked;
      }
      *error_number = errno;
      return SendProgress::kFailed;
    }
    connection.bytes_sent += static_cast<size_t>(sent);
  }
  while (file_follows && connection.file_sent < reply.file_size) {
    // The reply ends short, as for a file that shrank.
    if (!reply.file_just_checked && !FileUnchanged(reply)) return SendProgress::kDone;
    reply.file_just_checked = false;
    off_t offset = connection.file_sent;
    const long long left = reply.file_size - connection.file_sent;
    ssize_t sent = sendfile(fd, reply.file.Get(), &offset,
                            static_cast<size_t>(std::min(left, kLargestSendfile)));
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return SendProgress::kBlocked;
      if (!IsSocketError(errno)) return SendProgress::kDone;  // the file could not be read
      *error_number = errno;
      return SendProgress::kFailed;
    }
    if (sent == 0) return SendProgress::kDone;  // the file shrank: the reply ends short
    connection.file_sent += sent;
  }
  return SendProgress::kDone;
}

}  // namespace ludora

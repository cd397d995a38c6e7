// A page's request and answer, and a download sent from a file.
#include "console/page.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace ludora {
namespace {

constexpr int kStallSeconds = 30;       // a client that takes nothing this long is cut
constexpr uint64_t kSlowestReader = 8192;  // bytes per second a download must average
constexpr size_t kPieceBytes = 64 * 1024;

// Sends all of bytes on a blocking socket; false when the client went away or stalled.
// send() with MSG_NOSIGNAL rather than sendfile(), which would raise SIGPIPE at a client
// that left in a process that does not ignore it (a test's).
bool SendAll(int socket, const char* bytes, size_t size,
             std::chrono::steady_clock::time_point deadline) {
  while (size > 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    const ssize_t sent = send(socket, bytes, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

void SendFileAnswer(UniqueFd socket, const UniqueFd& file, uint64_t size, const std::string& head) {
  // The listener's sockets do not block; this one now does, with a time-out on each send.
  const int flags = fcntl(socket.Get(), F_GETFL);
  const timeval stall{kStallSeconds, 0};
  if (flags < 0 || fcntl(socket.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      setsockopt(socket.Get(), SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall) != 0) {
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(kStallSeconds + size / kSlowestReader);
  if (!SendAll(socket.Get(), head.data(), head.size(), deadline)) return;
  std::unique_ptr<char[]> piece(new char[kPieceBytes]);
  for (uint64_t offset = 0; offset < size;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kPieceBytes, size - offset));
    const ssize_t got = pread(file.Get(), piece.get(), want, static_cast<off_t>(offset));
    if (got <= 0 || !SendAll(socket.Get(), piece.get(), static_cast<size_t>(got), deadline)) {
      return;  // the client sees fewer bytes than Content-Length said: no whole file
    }
    offset += static_cast<uint64_t>(got);
  }
  shutdown(socket.Get(), SHUT_WR);
}

}  // namespace

PooledSession* PageRequest::Database() {
  if (!tried_) {
    tried_ = true;
    if (std::optional<PooledSession> session = databases_.Acquire("sporters")) {
      session_.emplace(std::move(*session));
    }
  }
  return session_ ? &*session_ : nullptr;
}

bool PageRequest::Audit(PooledSession& session, std::string action, std::string competition_name,
                        std::string row, std::string detail) const {
  const AuditEntry entry{account != nullptr ? account->name : "",
                         address,
                         std::move(action),
                         std::move(competition_name),
                         std::move(row),
                         std::move(detail)};
  return WriteAudit(session, entry, now);
}

AuditStep PageRequest::AuditOf(std::string action, std::string competition_name, std::string row,
                               std::string detail) const {
  return AuditWith({account != nullptr ? account->name : "", address, std::move(action),
                    std::move(competition_name), std::move(row), std::move(detail)},
                   now);
}

AuditWriter PageRequest::AuditTo(PooledSession& session) const {
  return [this, &session](const AuditEvent& event) {
    return Audit(session, event.action, event.competition, event.row, event.detail);
  };
}

PageReply Redirect(std::string path, std::string flash, bool is_error) {
  PageReply reply;
  reply.status = 303;
  reply.redirect = std::move(path);
  reply.flash = std::move(flash);
  reply.flash_is_error = is_error;
  return reply;
}

PageReply FileAnswer(UniqueFd file, uint64_t size, std::string content_type,
                     std::vector<std::pair<std::string, std::string>> headers) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + content_type +
                     "\r\nContent-Length: " + std::to_string(size) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  // What every console answer says of caching and types (console_listener.cc).
  head +=
      "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
  PageReply reply;
  reply.content_type = std::move(content_type);
  // A std::function is copied: the file it sends is shared by its copies.
  auto shared = std::make_shared<UniqueFd>(std::move(file));
  reply.stream = [shared, size, head = std::move(head)](UniqueFd socket) {
    SendFileAnswer(std::move(socket), *shared, size, head);
  };
  return reply;
}

}  // namespace ludora

// Raw TCP client for tests.
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace ludora::testing {

// Sends raw bytes over a loopback TCP connection and collects what comes back until the peer
// closes, a receive fails or the time runs out. Get builds a request for Exchange, which connects,
// sends and reads to the end; Split then cuts the collected bytes in two. A client owns one
// descriptor, -1 once closed, and one made without a port needs Connect before Send.
TcpClient::TcpClient(int port) : TcpClient() { Connect(port); }

TcpClient::TcpClient() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
}

void TcpClient::Connect(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd_);
    // The port constructor delegates, so the object already counts as constructed when this throws
    // and its destructor still runs; -1 keeps that from closing the descriptor twice.
    fd_ = -1;
    throw std::runtime_error("connect failed");
  }
}

TcpClient::~TcpClient() { Close(); }

void TcpClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void TcpClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error here instead of a SIGPIPE that would end the test process.
    ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) throw std::runtime_error("send failed");
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

RawReply TcpClient::ReadAll(int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  RawReply reply;
  char buffer[8192];
  for (;;) {
    // Worked out anew each round from one deadline, so a peer that trickles bytes cannot stretch
    // the total wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{fd_, POLLIN, 0};
    if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
      reply.timed_out = true;
      return reply;
    }
    ssize_t received = recv(fd_, buffer, sizeof buffer, 0);
    if (received == 0) return reply;
    if (received < 0) {
      reply.reset = errno == ECONNRESET;
      return reply;
    }
    reply.bytes.append(buffer, static_cast<size_t>(received));
  }
}

RawReply Exchange(int port, std::string_view request_bytes, int timeout_ms) {
  TcpClient client(port);
  client.Send(request_bytes);
  return client.ReadAll(timeout_ms);
}

RawReply Get(int port, std::string_view target, int timeout_ms) {
  return Exchange(port, "GET " + std::string(target) + " HTTP/1.0\r\n\r\n", timeout_ms);
}

SplitReply Split(const std::string& bytes) {
  size_t end = bytes.find("\r\n\r\n");
  // Without a blank line everything counts as header and the body is empty.
  if (end == std::string::npos) return {bytes, ""};
  return {bytes.substr(0, end + 4), bytes.substr(end + 4)};
}

}  // namespace ludora::testing

// CBlockSocket and CBlockSocketException: blocking socket calls that wait with poll()
// before each send and receive, and throw the operation's label with errno on failure.
#include "net/block_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "log/failure_log.h"

namespace ludora {
namespace {

// Waits until fd is ready for events, at most seconds. Returns >0 when ready, 0 on
// time-out, <0 when the wait itself failed. Signals do not shorten the wait.
int WaitReady(int fd, short events, int seconds) {
  pollfd entry{fd, events, 0};
  return poll(&entry, 1, seconds * 1000);
}

}  // namespace

std::string CBlockSocketException::ErrorMessage(size_t max_bytes) const {
  // The old window's buffer held 199 bytes and its terminating zero.
  return SocketErrorText(message_, error_number_, std::min<size_t>(max_bytes, 199));
}

bool CBlockSocketException::GetErrorMessage(char* buffer, unsigned capacity,
                                            unsigned* /*help_context*/) const {
  if (capacity == 0) return true;
  std::string text = ErrorMessage(capacity - 1);
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return true;
}

CBlockSocket::~CBlockSocket() { CloseQuietly(); }

void CBlockSocket::Create(int type) {
  handle_ = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (handle_ < 0) {
    handle_ = -1;
    throw CBlockSocketException("创建套接字(Create)", errno);
  }
}

void CBlockSocket::Bind(const CSocketAddress& address) {
  int reuse = 1;
  setsockopt(handle_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (bind(handle_, address.Raw(), CSocketAddress::kSize) != 0) {
    throw CBlockSocketException("绑定地址(Bind)", errno);
  }
}

void CBlockSocket::Listen(int backlog) {
  if (listen(handle_, backlog) != 0) throw CBlockSocketException("侦听连接(Listen)", errno);
}

bool CBlockSocket::Accept(CBlockSocket& connection, CSocketAddress& peer) {
  socklen_t size = CSocketAddress::kSize;
  int accepted;
  do {
    accepted = accept4(handle_, peer.Raw(), &size, SOCK_CLOEXEC);
  } while (accepted < 0 && errno == EINTR);
  connection.CloseQuietly();
  connection.handle_ = accepted < 0 ? -1 : accepted;
  if (accepted >= 0) return true;
  // A listener that has been shut down answers EINVAL, now and for every later call:
  // that is how the server's stop reaches the worker blocked here.
  if (errno == EINVAL) return false;
  throw CBlockSocketException("接受连接(Accept)", errno);
}

void CBlockSocket::Close() {
  if (handle_ < 0) return;
  if (close(handle_) != 0 && errno != EINTR) {
    throw CBlockSocketException("关闭套接字(Close)", errno);
  }
  handle_ = -1;
}

void CBlockSocket::CloseQuietly() noexcept {
  if (handle_ < 0) return;
  close(handle_);
  handle_ = -1;
}

int CBlockSocket::Release() noexcept {
  int handle = handle_;
  handle_ = -1;
  return handle;
}

void CBlockSocket::Shutdown() noexcept {
  if (handle_ >= 0) shutdown(handle_, SHUT_RDWR);
}

void CBlockSocket::ShutdownSend() noexcept {
  if (handle_ >= 0) shutdown(handle_, SHUT_WR);
}

int CBlockSocket::Send(const char* bytes, int length, int seconds) {
  // A failed wait is not fatal by itself: the send below reports the real trouble.
  if (WaitReady(handle_, POLLOUT, seconds) == 0) {
    throw CBlockSocketException("发送超时(Send timeout)", 0);
  }
  ssize_t sent;
  do {
    sent = send(handle_, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) throw CBlockSocketException("发送数据(Send)", errno);
  return static_cast<int>(sent);
}

int CBlockSocket::Receive(char* buffer, int capacity, int seconds) {
  if (WaitReady(handle_, POLLIN, seconds) == 0) {
    throw CBlockSocketException("接收超时(Receive timeout)", 0);
  }
  ssize_t received;
  do {
    received = recv(handle_, buffer, static_cast<size_t>(capacity), 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0) throw CBlockSocketException("接收数据(Receive)", errno);
  return static_cast<int>(received);
}

int CBlockSocket::Write(const char* bytes, int length, int seconds) {
  int sent = 0;
  while (sent < length) sent += Send(bytes + sent, length - sent, seconds);
  return sent;
}

CSocketAddress CBlockSocket::LocalAddress() const {
  sockaddr_in raw{};
  socklen_t size = sizeof raw;
  getsockname(handle_, reinterpret_cast<sockaddr*>(&raw), &size);
  return CSocketAddress(raw);
}

}  // namespace ludora

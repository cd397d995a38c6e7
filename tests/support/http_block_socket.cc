// CHttpBlockSocket: hands out header lines from a fixed read buffer, and drains what a
// peer still sends before the connection is closed.
#include "support/http_block_socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

namespace ludora {

int CHttpBlockSocket::ReadHeaderLine(char* buffer, int capacity, int seconds) {
  char* start = read_buffer_.data();
  void* line_feed = std::memchr(start, '\n', static_cast<size_t>(read_count_));
  while (line_feed == nullptr) {
    int received = Receive(start + read_count_, kReadBufferSize - read_count_, seconds);
    // 0 means the peer closed, or that the buffer is full and nothing more fits.
    if (received <= 0) throw CBlockSocketException("获取头部信息(ReadHeaderLine)", 0);
    line_feed = std::memchr(start + read_count_, '\n', static_cast<size_t>(received));
    read_count_ += received;
  }
  int line_length = static_cast<int>(static_cast<char*>(line_feed) - start) + 1;
  int copied = line_length < capacity ? line_length : capacity - 1;
  std::memcpy(buffer, start, static_cast<size_t>(copied));
  buffer[copied] = '\0';
  read_count_ -= line_length;
  std::memmove(start, start + line_length, static_cast<size_t>(read_count_));
  return copied;
}

void CHttpBlockSocket::Drain(int max_bytes, int seconds) noexcept {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  char scratch[4096];
  int drained = 0;
  while (drained < max_bytes) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    pollfd entry{Handle(), POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) return;
    ssize_t received = recv(Handle(), scratch, sizeof scratch, 0);
    if (received <= 0) return;  // the peer closed (or reset): nothing more to wait for
    drained += static_cast<int>(received);
  }
}

}  // namespace ludora

// CHttpBlockSocket: a connection socket with a fixed 1000-byte read buffer, from which
// the request line is handed out one header line at a time. The server reads requests on
// its event loop; the tests keep this blocking reader to talk to it line by line.
#pragma once

#include <array>

#include "net/block_socket.h"

namespace ludora {

class CHttpBlockSocket : public CBlockSocket {
 public:
  static constexpr int kReadBufferSize = 1000;

  // Hands out the next line, up to and including its line feed (a carriage return before
  // it stays part of the line), copied into buffer and zero-terminated; returns its
  // length. Bytes after the line stay buffered for the next call. A line can hold at
  // most 1000 bytes; the caller's capacity must exceed that. Throws
  // "获取头部信息(ReadHeaderLine)" when the peer closes first or 1000 bytes arrive
  // without a line feed, and whatever Receive throws.
  int ReadHeaderLine(char* buffer, int capacity, int seconds);

  // Reads and drops what the peer still sends, up to max_bytes and for at most seconds
  // in all, until the peer closes. Never throws.
  void Drain(int max_bytes, int seconds) noexcept;

 private:
  std::array<char, kReadBufferSize> read_buffer_{};
  int read_count_ = 0;
};

}  // namespace ludora

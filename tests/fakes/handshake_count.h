// Counts the TLS handshakes the fake completes, so a test can tell how many connections
// its clients opened: one handshake per connection, however many requests it carries.
// The count is kept in a small file, rewritten whole (through a rename) after each
// handshake:
//   {"handshakes":12,"resumed":0}
// "resumed" counts the handshakes that resumed an earlier session.
//
// The counter must outlive the server whose SSL_CTX it watches. Thread-safe: OpenSSL calls
// it from every worker that completes a handshake.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace ludora::fake {

class HandshakeCounter {
 public:
  // Writes the count to path ("" keeps it in memory only).
  explicit HandshakeCounter(std::string path);
  HandshakeCounter(const HandshakeCounter&) = delete;
  HandshakeCounter& operator=(const HandshakeCounter&) = delete;

  // Counts the handshakes of every connection made with context from now on, and writes
  // the zero count. False when the file cannot be written or context cannot carry the
  // counter.
  bool Watch(SSL_CTX* context);

 private:
  static void OnTlsEvent(const SSL* ssl, int where, int value);
  void Count(bool resumed);
  bool WriteFile();  // with mutex_ held

  std::string path_;
  std::mutex mutex_;
  std::uint64_t handshakes_ = 0;
  std::uint64_t resumed_ = 0;
};

}  // namespace ludora::fake

// The handshake counter rides on OpenSSL's info callback. A connection is counted once,
// when its first handshake is done; later handshake events on it (TLS 1.3 key updates,
// tickets) are not new connections.
#include "handshake_count.h"

#include <cstdio>
#include <fstream>
#include <utility>

namespace ludora::fake {
namespace {

// Where the counter and the "already counted" mark live on OpenSSL's objects.
int ContextSlot() {
  static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return slot;
}
int CountedSlot() {
  static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return slot;
}

}  // namespace

HandshakeCounter::HandshakeCounter(std::string path) : path_(std::move(path)) {}

bool HandshakeCounter::Watch(SSL_CTX* context) {
  if (context == nullptr || ContextSlot() < 0 || CountedSlot() < 0) return false;
  if (SSL_CTX_set_ex_data(context, ContextSlot(), this) != 1) return false;
  SSL_CTX_set_info_callback(context, OnTlsEvent);
  std::lock_guard hold(mutex_);
  return WriteFile();
}

void HandshakeCounter::OnTlsEvent(const SSL* ssl, int where, int) {
  if ((where & SSL_CB_HANDSHAKE_DONE) == 0) return;
  SSL* connection = const_cast<SSL*>(ssl);
  if (SSL_get_ex_data(connection, CountedSlot()) != nullptr) return;
  static int counted_mark;
  SSL_set_ex_data(connection, CountedSlot(), &counted_mark);
  auto* counter =
      static_cast<HandshakeCounter*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ContextSlot()));
  if (counter != nullptr) counter->Count(SSL_session_reused(ssl) == 1);
}

void HandshakeCounter::Count(bool resumed) {
  std::lock_guard hold(mutex_);
  ++handshakes_;
  if (resumed) ++resumed_;
  WriteFile();
}

bool HandshakeCounter::WriteFile() {
  if (path_.empty()) return true;
  const std::string temporary = path_ + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << "{\"handshakes\":" << handshakes_ << ",\"resumed\":" << resumed_ << "}\n";
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path_.c_str()) == 0;
}

}  // namespace ludora::fake

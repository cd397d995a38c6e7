// Nonces and trade numbers from OpenSSL's cryptographic generator. A random byte maps to
// an alphabet index only when it falls below the largest multiple of 62 that fits in a
// byte; the rest are drawn again, so every character is equally likely.
#include "wechat/pay_random.h"

#include <openssl/rand.h>

#include "data/millisecond_stamp.h"

namespace ludora {
namespace {

constexpr size_t kNonceLength = 32;
constexpr size_t kTradeNoRandomLength = 15;
// 248 = 4 * 62: bytes from 248 to 255 would favour the first eight characters.
constexpr unsigned kUnbiasedLimit = 256 - 256 % kPayAlphabet.size();

}  // namespace

std::string RandomPayText(size_t length) {
  std::string text;
  text.reserve(length);
  unsigned char bytes[64];
  while (text.size() < length) {
    if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
    for (unsigned char byte : bytes) {
      if (byte >= kUnbiasedLimit) continue;
      text.push_back(kPayAlphabet[byte % kPayAlphabet.size()]);
      if (text.size() == length) break;
    }
  }
  return text;
}

std::string MakeNonce() { return RandomPayText(kNonceLength); }

std::string MakeTradeNo() {
  std::string tail = RandomPayText(kTradeNoRandomLength);
  if (tail.empty()) return "";
  return MillisecondStamp() + tail;
}

}  // namespace ludora

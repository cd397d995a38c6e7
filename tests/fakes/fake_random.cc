// Random texts from OpenSSL's RAND_bytes; bytes beyond the last whole multiple of the
// alphabet's size are drawn again so every character is equally likely.
#include "fake_random.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace ludora::fake {

std::string RandomText(std::size_t count, const std::string& alphabet) {
  const unsigned limit = 256 - 256 % alphabet.size();
  std::string text;
  while (text.size() < count) {
    unsigned char byte = 0;
    if (RAND_bytes(&byte, 1) != 1) throw std::runtime_error("RAND_bytes failed");
    if (byte < limit) text += alphabet[byte % alphabet.size()];
  }
  return text;
}

std::string RandomNonce(std::size_t count) {
  return RandomText(count, "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

}  // namespace ludora::fake

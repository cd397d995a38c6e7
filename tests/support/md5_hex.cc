// MD5 for the tests' own signature checks, straight from OpenSSL.
#include "support/md5_hex.h"

#include <openssl/evp.h>

#include <cstdio>

namespace ludora::testing {

std::string Md5UpperHex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", digest[i]);
    hex += two;
  }
  return hex;
}

}  // namespace ludora::testing

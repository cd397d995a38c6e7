// MD5 signatures through OpenSSL's EVP interface. Texts are UTF-8 already, so the bytes
// are hashed exactly as they stand.
#include "wechat/pay_sign.h"

#include <openssl/evp.h>

namespace ludora {

std::string PaySign(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &digest_length, EVP_md5(), nullptr) != 1) {
    return "";  // no MD5 in this OpenSSL: an empty signature matches no peer's
  }
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(2 * digest_length);
  for (unsigned int i = 0; i < digest_length; ++i) {
    hex.push_back(kHexDigits[digest[i] >> 4]);
    hex.push_back(kHexDigits[digest[i] & 0x0F]);
  }
  return hex;
}

}  // namespace ludora

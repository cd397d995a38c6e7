// The cryptography of WeChat Pay's API v3, on OpenSSL's EVP interface: RSA-SHA256
// signatures (PKCS#1 v1.5) with the merchant's key and WeChat Pay's, base64 as WeChat Pay
// writes it, AES-256-GCM for what it encrypts under the APIv3 key, and reading the PEM
// files that hold the keys.
//
// Ownership: keys are EvpPkeyPtr (openssl_owners.h), owned by whoever holds the pointer.
// Thread-safety: every function may be called from any number of threads at once; a key
// may be used by several threads at once for signing and verifying.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "wechat/openssl_owners.h"

namespace ludora {

// Standard base64 with "=" padding, no line breaks.
std::string Base64Encode(std::string_view bytes);
// The bytes of a standard base64 text with its padding; nothing for any other text
// (a blank, a line break, a missing "=", a character outside the alphabet).
std::optional<std::string> Base64Decode(std::string_view text);

// The private key in the PEM file at path (PKCS#8 or PKCS#1, unencrypted), or null with
// *problem naming the file and the fault, never the key.
EvpPkeyPtr ReadPrivateKeyFile(const std::string& path, std::string* problem);
// The public key in the PEM file at path: a "PUBLIC KEY" (as the merchant platform hands
// out WeChat Pay's public key) or the key of a certificate. Null with *problem otherwise.
EvpPkeyPtr ReadPublicKeyFile(const std::string& path, std::string* problem);

// What a PEM certificate holds for a verifier: its key, its serial number as upper-case
// hexadecimal digits, and when it stops being valid.
struct CertificateKey {
  EvpPkeyPtr key;
  std::string serial;
  std::time_t not_after = 0;
  std::time_t not_before = 0;
};
// The certificate of a PEM text; nothing when it holds none.
std::optional<CertificateKey> ReadCertificate(std::string_view pem);
// The same for the certificate in the file at path, or nothing with *problem.
std::optional<CertificateKey> ReadCertificateFile(const std::string& path, std::string* problem);

// An RSA key of at least 2048 bits, as WeChat Pay's v3 signatures need.
bool IsRsa2048(EVP_PKEY* key);

// The RSA-SHA256 (PKCS#1 v1.5) signature of message with key, raw bytes; "" when key
// cannot sign.
std::string SignSha256Rsa(EVP_PKEY* key, std::string_view message);
// True when signature (raw bytes) is key's RSA-SHA256 signature of message.
bool VerifySha256Rsa(EVP_PKEY* key, std::string_view message, std::string_view signature);

// AEAD_AES_256_GCM as WeChat Pay encrypts a resource: key the 32-byte APIv3 key, nonce
// the resource's nonce (its bytes as written), associated_data its associated data, and
// sealed the ciphertext followed by the 16-byte tag. The plaintext, or nothing when the
// tag does not check out (a wrong key, nonce, associated data, or any byte changed).
std::optional<std::string> OpenAes256Gcm(std::string_view key, std::string_view nonce,
                                         std::string_view associated_data,
                                         std::string_view sealed);
// The other way: plaintext sealed as OpenAes256Gcm opens it (ciphertext and tag), as
// WeChat Pay seals a resource; "" when the key is not 32 bytes or the nonce is empty.
std::string SealAes256Gcm(std::string_view key, std::string_view nonce,
                          std::string_view associated_data, std::string_view plaintext);

}  // namespace ludora

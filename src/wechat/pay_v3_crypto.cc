// API v3's signatures and encryption through OpenSSL EVP. A failed OpenSSL call leaves
// entries in this thread's error queue, where the TLS library would later take them for
// its own, so every path that fails clears them.
#include "wechat/pay_v3_crypto.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ludora {
namespace {

// Lets unique_ptr close the file on every return path; it does not call this for a null pointer.
struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileClose>;

constexpr size_t kGcmTagBytes = 16;
constexpr size_t kAes256KeyBytes = 32;

// An encrypted key would need a pass phrase, which nothing here has.
int NoPassphrase(char*, int, int, void*) { return 0; }

File OpenForReading(const std::string& path, std::string* problem) {
  // Cleared first so that the message cannot show an error left by an earlier call.
  errno = 0;
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) *problem = "cannot read " + path + ": " + std::strerror(errno);
  return file;
}

// Plain ranges rather than isalnum, whose answer depends on the locale.
bool IsBase64Letter(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
         ch == '+' || ch == '/';
}

// Two digits for each byte, leading zeros kept: the bytes 0A 5F give "0A5F".
std::string UpperHex(const unsigned char* bytes, size_t length) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (size_t i = 0; i < length; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return hex;
}

// 0 stands for a time that is missing or unreadable. As a not_after it lies before any present
// time, so KeepCertificates drops such a certificate as expired. timegm is used because the fields
// are in GMT, not local time.
std::time_t TimeOf(const ASN1_TIME* time) {
  std::tm fields{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &fields) != 1) return 0;
  return timegm(&fields);
}

// X509_get_pubkey hands over a reference that read.key owns, so the key outlives the certificate.
// The serial and the times are borrowed from the certificate and are copied out here.
std::optional<CertificateKey> KeyOfCertificate(X509* certificate) {
  CertificateKey read;
  read.key.reset(X509_get_pubkey(certificate));
  const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
  if (!read.key || serial == nullptr) return std::nullopt;
  read.serial = UpperHex(ASN1_STRING_get0_data(serial), ASN1_STRING_length(serial));
  read.not_before = TimeOf(X509_get0_notBefore(certificate));
  read.not_after = TimeOf(X509_get0_notAfter(certificate));
  return read;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  // Four letters for each group of three bytes begun, and one more for the NUL that
  // EVP_EncodeBlock writes: 5 bytes need 8 + 1 = 9. The resize below drops the NUL.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  text.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return text;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  // EVP_DecodeBlock skips blanks at the ends and counts padding as zero bytes: the
  // shape is checked here, and the padding taken off its count.
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  // Counts two "=" at most; a third is left for the letter check below, which refuses it, as it
  // does an "=" in the middle.
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  for (size_t i = 0; i + padding < text.size(); ++i) {
    if (!IsBase64Letter(text[i])) return std::nullopt;
  }
  // Empty text is valid and gives empty bytes, so a caller that needs content must check for it.
  if (text.empty()) return std::string();
  std::string bytes(text.size() / 4 * 3, '\0');
  const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  // The count still includes the padding here: "aGVsbG8=" is 8 letters and decodes to 6 bytes, and
  // taking off its one "=" leaves the 5 of "hello".
  if (decoded < 0 || static_cast<size_t>(decoded) != bytes.size()) {
    ERR_clear_error();
    return std::nullopt;
  }
  bytes.resize(bytes.size() - padding);
  return bytes;
}

EvpPkeyPtr ReadPrivateKeyFile(const std::string& path, std::string* problem) {
  File file = OpenForReading(path, problem);
  if (!file) return nullptr;
  // NoPassphrase takes the place of OpenSSL's default callback, which would ask for a pass phrase
  // on the terminal and hold up the program.
  EvpPkeyPtr key(PEM_read_PrivateKey(file.get(), nullptr, NoPassphrase, nullptr));
  if (!key) {
    ERR_clear_error();
    *problem = path + " holds no PEM private key (or only an encrypted one)";
  }
  return key;
}

EvpPkeyPtr ReadPublicKeyFile(const std::string& path, std::string* problem) {
  File file = OpenForReading(path, problem);
  if (!file) return nullptr;
  EvpPkeyPtr key(PEM_read_PUBKEY(file.get(), nullptr, NoPassphrase, nullptr));
  if (!key) {
    ERR_clear_error();
    // The first attempt has read through the file, so it must start over to look for a
    // certificate.
    std::rewind(file.get());
    X509Ptr certificate(PEM_read_X509(file.get(), nullptr, NoPassphrase, nullptr));
    if (certificate) key.reset(X509_get_pubkey(certificate.get()));
  }
  if (!key) {
    // Also covers a certificate that was read but whose key could not be taken out.
    ERR_clear_error();
    *problem = path + " holds no PEM public key";
  }
  return key;
}

std::optional<CertificateKey> ReadCertificate(std::string_view pem) {
  // The BIO reads straight from pem without copying it, so pem must stay alive until the
  // certificate is parsed; the result holds nothing of it.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::nullopt;
  X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr));
  if (!certificate) {
    ERR_clear_error();
    return std::nullopt;
  }
  return KeyOfCertificate(certificate.get());
}

std::optional<CertificateKey> ReadCertificateFile(const std::string& path, std::string* problem) {
  File file = OpenForReading(path, problem);
  if (!file) return std::nullopt;
  X509Ptr certificate(PEM_read_X509(file.get(), nullptr, NoPassphrase, nullptr));
  std::optional<CertificateKey> read;
  // A file without a certificate and a certificate without a usable key or serial both leave read
  // empty and share one message.
  if (certificate) read = KeyOfCertificate(certificate.get());
  if (!read) {
    ERR_clear_error();
    *problem = path + " holds no PEM certificate";
  }
  return read;
}

// Accepts null, so callers can pass a key that failed to load. A key of another kind is refused
// however many bits it has, since 2048 bits mean something else there.
bool IsRsa2048(EVP_PKEY* key) {
  return key != nullptr && EVP_PKEY_is_a(key, "RSA") && EVP_PKEY_get_bits(key) >= 2048;
}

std::string SignSha256Rsa(EVP_PKEY* key, std::string_view message) {
  EvpMdCtxPtr context(EVP_MD_CTX_new());
  size_t length = 0;
  if (!context || !IsRsa2048(key) ||
      EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    ERR_clear_error();
    return "";
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    ERR_clear_error();
    return "";
  }
  signature.resize(length);
  return signature;
}

// False covers a bad signature as well as an unsuitable key or a failed OpenSSL call; callers
// cannot tell them apart.
bool VerifySha256Rsa(EVP_PKEY* key, std::string_view message, std::string_view signature) {
  EvpMdCtxPtr context(EVP_MD_CTX_new());
  const bool valid =
      context && IsRsa2048(key) && !signature.empty() &&
      EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1;
  // Run on every outcome, since a signature that does not match can leave entries in the queue
  // too.
  ERR_clear_error();
  return valid;
}

std::optional<std::string> OpenAes256Gcm(std::string_view key, std::string_view nonce,
                                         std::string_view associated_data,
                                         std::string_view sealed) {
  // Below 16 bytes there is no whole tag, and the subtraction that follows would wrap around.
  // Exactly 16 is let through: the tag of an empty plaintext.
  if (key.size() != kAes256KeyBytes || nonce.empty() || sealed.size() < kGcmTagBytes) {
    return std::nullopt;
  }
  const std::string_view ciphertext = sealed.substr(0, sealed.size() - kGcmTagBytes);
  // A copy, because EVP_CIPHER_CTX_ctrl takes a pointer that is not const. Of 40 sealed bytes the
  // first 24 are ciphertext and the last 16 the tag.
  std::string tag(sealed.substr(ciphertext.size()));
  EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
  std::string plaintext(ciphertext.size(), '\0');
  int length = 0;
  int final_length = 0;
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());
  const auto* nonce_bytes = reinterpret_cast<const unsigned char*>(nonce.data());
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce given, as the length decides how the nonce is read. Associated data goes in before
  // the ciphertext, with a null output since it yields no plaintext. The tag must be set before
  // the final call, which is the one that checks it.
  const bool opened =
      context &&
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) == 1 &&
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key_bytes, nonce_bytes) == 1 &&
      (associated_data.empty() ||
       EVP_DecryptUpdate(context.get(), nullptr, &length,
                         reinterpret_cast<const unsigned char*>(associated_data.data()),
                         static_cast<int>(associated_data.size())) == 1) &&
      EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plaintext.data()), &length,
                        reinterpret_cast<const unsigned char*>(ciphertext.data()),
                        static_cast<int>(ciphertext.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagBytes),
                          tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context.get(),
                          reinterpret_cast<unsigned char*>(plaintext.data()) + length,
                          &final_length) == 1;
  ERR_clear_error();
  // The decrypted bytes are in plaintext before the tag has been checked, so they must not leave
  // this function unless the final call succeeded.
  if (!opened) return std::nullopt;
  // length was first set by the associated data and then overwritten by the ciphertext's call, so
  // it counts plaintext only.
  plaintext.resize(static_cast<size_t>(length + final_length));
  return plaintext;
}

// The same nonce must not be used twice under one key, as GCM then loses its protection; choosing
// it is left to the caller.
std::string SealAes256Gcm(std::string_view key, std::string_view nonce,
                          std::string_view associated_data, std::string_view plaintext) {
  if (key.size() != kAes256KeyBytes || nonce.empty()) return "";
  EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
  // Room for the ciphertext, which in GCM is as long as the plaintext, and the tag: 24 bytes give
  // 40.
  std::string sealed(plaintext.size() + kGcmTagBytes, '\0');
  int length = 0;
  int final_length = 0;
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  // Mirrors the steps of OpenAes256Gcm, except that the tag exists only after the final call and
  // is therefore fetched last, to the place right behind the ciphertext.
  const bool done =
      context &&
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) == 1 &&
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
      (associated_data.empty() ||
       EVP_EncryptUpdate(context.get(), nullptr, &length,
                         reinterpret_cast<const unsigned char*>(associated_data.data()),
                         static_cast<int>(associated_data.size())) == 1) &&
      EVP_EncryptUpdate(context.get(), out, &length,
                        reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), out + length, &final_length) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagBytes),
                          out + length + final_length) == 1;
  ERR_clear_error();
  if (!done) return "";
  sealed.resize(static_cast<size_t>(length + final_length) + kGcmTagBytes);
  return sealed;
}

}  // namespace ludora

// The fake WeChat Pay's keys for API v3, and what it does with them as WeChat Pay does:
// it checks the Authorization header of each request against the merchant's certificate
// (its public key and serial number), signs its answers and notifications with its own
// key (the WeChat Pay public key's, "PUB_KEY_ID_...", or a platform certificate's),
// seals notification resources and platform certificates with AES-256-GCM under the
// APIv3 key, and hands the platform certificate out at "/v3/certificates". Written on
// OpenSSL alone, apart from the server's code, so a fault in the server's signing shows
// up as a refusal instead of being shared.
//
// Ownership: FakeV3Keys owns its keys. Thread-safety: const members may be called from
// any number of threads at once.
#pragma once

#include <openssl/evp.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ludora::fake {

// Which key signs an answer or a notification.
enum class V3Signer {
  kPublicKey,  // WeChat Pay's public key, named by its id
  kPlatform,   // the platform certificate, named by its serial number
  kForged,     // a key of nobody's, under the name of the one that would sign
};

// The files and ids the keys come from (wechat_fake's --v3-... options).
struct V3KeyFiles {
  std::string merchant_cert;  // the merchant's API certificate (apiclient_cert.pem), PEM
  std::string wechatpay_key;  // WeChat Pay's private key, PEM; "" none
  std::string wechatpay_key_id;
  std::string platform_key;   // a platform certificate's private key, PEM; "" none
  std::string platform_cert;  // and the certificate
  std::string signer;         // "public-key" or "platform": who signs unless a marker says
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class FakeV3Keys {
 public:
  // Loads files with the APIv3 key v3_key (32 bytes). Nothing with *error when a file
  // cannot be read or the choice of signer has no key.
  static std::unique_ptr<FakeV3Keys> Load(const V3KeyFiles& files, const std::string& v3_key,
                                          std::string* error);
  ~FakeV3Keys();
  FakeV3Keys(const FakeV3Keys&) = delete;
  FakeV3Keys& operator=(const FakeV3Keys&) = delete;

  // Why WeChat Pay would refuse a request with this Authorization header, or "": the
  // scheme WECHATPAY2-SHA256-RSA2048, mchid merchant_id, serial_no the merchant
  // certificate's, a timestamp within 5 minutes of now, a nonce_str, and a signature that
  // the certificate's key verifies over "METHOD\nTARGET\nTIMESTAMP\nNONCE\nBODY\n".
  std::string AuthorizationRefusal(const std::string& header, const std::string& method,
                                   const std::string& target, const std::string& body,
                                   const std::string& merchant_id) const;

  // The signer unless a marker in text asks for another: "SIGNPLATFORM" the platform
  // certificate, "SIGNPUBKEY" the public key, "FORGE" a forged signature.
  V3Signer SignerFor(const std::string& text) const;

  // The Wechatpay-* headers of body signed now by signer.
  HeaderList SignatureHeaders(V3Signer signer, const std::string& body) const;

  // A notification's or certificate's sealed resource: its JSON members algorithm,
  // ciphertext, associated_data and nonce, as an object's text.
  std::string SealedResource(const std::string& associated_data, const std::string& plaintext,
                             const std::string& original_type) const;

  // The answer of "/v3/certificates": the platform certificate sealed, or no entry when
  // there is none.
  std::string CertificatesBody() const;

  // The merchant certificate's serial number, upper-case hexadecimal.
  const std::string& MerchantSerial() const { return merchant_serial_; }

 private:
  FakeV3Keys() = default;

  std::string v3_key_;
  EVP_PKEY* merchant_key_ = nullptr;  // public
  std::string merchant_serial_;
  EVP_PKEY* wechatpay_key_ = nullptr;
  std::string wechatpay_key_id_;
  EVP_PKEY* platform_key_ = nullptr;
  std::string platform_serial_;
  std::string platform_pem_;
  std::time_t platform_not_before_ = 0;
  std::time_t platform_not_after_ = 0;
  // Made at the first forged signature only: a key takes a tenth of a second to make.
  mutable std::once_flag forged_once_;
  mutable EVP_PKEY* forged_key_ = nullptr;
  V3Signer signer_ = V3Signer::kPublicKey;
};

// RFC 3339 in China time ("2026-12-13T10:15:00+08:00") of a moment.
std::string ChinaRfc3339(std::time_t moment);

}  // namespace ludora::fake

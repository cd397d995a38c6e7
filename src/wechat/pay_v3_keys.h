// The keys of WeChat Pay's API v3 for one merchant. Ludora signs its requests and the
// mini-program's payment parameters with the merchant's private key (the merchant
// platform's apiclient_key.pem, whose certificate's serial number names it); WeChat Pay
// signs its answers and notifications with its own key, and says which in the
// Wechatpay-Serial header: either the WeChat Pay public key (an id "PUB_KEY_ID_..."),
// which merchants registered since late 2024 are given, or a platform certificate (its
// serial number), which older merchants fetch from "/v3/certificates". During a
// migration both may sign, so both are kept. What WeChat Pay encrypts (notifications,
// platform certificates) is opened with the 32-byte APIv3 key.
//
// Ownership: PayV3Keys owns its keys; the platform certificates it is given are kept
// until they expire or are replaced. Thread-safety: every member may be called from any
// number of threads at once; KeepCertificates takes a lock the verifiers share.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "wechat/pay_v3_crypto.h"

namespace ludora {

// Why a set of v3 keys could not be made: the configuration key to name, and the fault
// (a file named, never a secret).
struct PayV3KeyProblem {
  std::string key;  // "pay.merchant_private_key_file"
  std::string problem;
};

// A platform certificate as "/v3/certificates" hands it out, once decrypted.
struct PlatformCertificate {
  std::string serial;  // upper-case hexadecimal, as WeChat Pay names it in Wechatpay-Serial
  std::string pem;
};

// How a signature of WeChat Pay's checked out.
enum class V3SignatureCheck {
  kValid,
  kUnknownSerial,  // no key of that serial is known (yet)
  kBad,            // the key is known and the signature is not its signature
};

class PayV3Keys {
 public:
  // The keys pay names: pay.merchant_private_key_file with pay.merchant_serial,
  // pay.v3_key, pay.wechatpay_public_key_file with pay.wechatpay_public_key_id when set.
  // Nothing, with *problem, when a file cannot be read, a key is no RSA key of 2048 bits
  // or more, the private key cannot sign, the APIv3 key is not 32 bytes, or the public
  // key is the private key's own and does not verify what it signed (a pair that belongs
  // together must verify; WeChat Pay's key and the merchant's never are one pair).
  static std::unique_ptr<PayV3Keys> Load(const PayConfig& pay, PayV3KeyProblem* problem);

  const std::string& MerchantSerial() const { return merchant_serial_; }
  const std::string& ApiV3Key() const { return v3_key_; }  // secret
  // True when no WeChat Pay public key is configured or platform certificates are to be
  // fetched besides it (pay.platform_certificates).
  bool WantsPlatformCertificates() const { return wants_certificates_; }

  // base64 of the merchant key's RSA-SHA256 signature of message; "" when it fails.
  std::string Sign(std::string_view message) const;

  // Checks signature (base64) of message against the key serial names: the WeChat Pay
  // public key by its id, or a platform certificate by its serial number, at time now
  // (an expired certificate is no longer known).
  V3SignatureCheck Verify(std::string_view serial, std::string_view message,
                          std::string_view signature, std::time_t now) const;

  // Makes certificates the platform certificates known from now on, besides those
  // still valid that they do not replace. A certificate that does not parse is skipped.
  // Returns how many are now known.
  size_t KeepCertificates(const std::vector<PlatformCertificate>& certificates,
                          std::time_t now);
  // The serial numbers of the platform certificates known and valid at now, and the
  // earliest end of validity among them (0 when there is none).
  std::vector<std::string> CertificateSerials(std::time_t now) const;
  std::time_t EarliestExpiry(std::time_t now) const;

  // What to do when a signature names a serial that is not known: called by whoever
  // meets one (wait: the caller may wait for a fetch of the certificates; otherwise one
  // is asked for and the caller goes on). Set once, before the keys are shared.
  void SetRefresher(std::function<void(bool wait)> refresher) { refresher_ = std::move(refresher); }
  void RefreshCertificates(bool wait) const {
    if (refresher_) refresher_(wait);
  }

 private:
  PayV3Keys() = default;

  EvpPkeyPtr merchant_key_;
  std::string merchant_serial_;
  std::string v3_key_;
  EvpPkeyPtr public_key_;  // WeChat Pay's public key; null when none is configured
  std::string public_key_id_;
  bool wants_certificates_ = false;
  std::function<void(bool)> refresher_;

  mutable std::shared_mutex certificates_mutex_;
  std::map<std::string, CertificateKey, std::less<>> certificates_;  // by serial
};

}  // namespace ludora

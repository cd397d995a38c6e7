// The v3 keys. A configuration that names a wrong file, a key of another kind or a
// certificate of another serial would fail only at the first order, with WeChat Pay's
// "signature error": Load finds it when the configuration is read.
#include "wechat/pay_v3_keys.h"

#include <algorithm>
#include <cctype>

namespace ludora {
namespace {

// Counted in bytes, not characters, as AES-256 takes a key of exactly this length.
constexpr size_t kApiV3KeyBytes = 32;
// What Load signs to see that the private key can sign.
constexpr std::string_view kProbe = "ludora\nkey check\n";

// Hexadecimal serials are compared without regard to case, so a configured "5a0f" matches the
// "5A0F" that UpperHex writes. Leading zeros count: "0A" and "A" differ. The casts are there
// because toupper is undefined for negative char values.
bool SameSerial(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Stops at the first fault, so *problem names one setting at a time and is left untouched on
// success. The half-filled object is freed on each early return, so a caller gets either complete
// keys or null.
std::unique_ptr<PayV3Keys> PayV3Keys::Load(const PayConfig& pay, PayV3KeyProblem* problem) {
  auto fail = [problem](std::string key, std::string why) {
    *problem = PayV3KeyProblem{std::move(key), std::move(why)};
    return std::unique_ptr<PayV3Keys>();
  };
  // The object is built here and not yet shared, so its fields are filled in without a lock.
  std::unique_ptr<PayV3Keys> keys(new PayV3Keys);
  if (pay.v3_key.size() != kApiV3KeyBytes) {
    return fail("pay.v3_key", "must be the 32-byte APIv3 key set in the merchant platform, got " +
                                  std::to_string(pay.v3_key.size()) + " bytes");
  }
  keys->v3_key_ = pay.v3_key;
  if (pay.merchant_serial.empty()) {
    return fail("pay.merchant_serial",
                "must be set with pay.v3_key: the serial number of the merchant's API "
                "certificate (apiclient_cert.pem)");
  }
  keys->merchant_serial_ = pay.merchant_serial;

  const std::string& key_file = pay.merchant_private_key_file;
  if (key_file.empty()) {
    return fail("pay.merchant_private_key_file",
                "must be set with pay.v3_key (or pay.client_key_file): the merchant's "
                "apiclient_key.pem");
  }
  std::string why;
  keys->merchant_key_ = ReadPrivateKeyFile(key_file, &why);
  if (!keys->merchant_key_) return fail("pay.merchant_private_key_file", why);
  if (!IsRsa2048(keys->merchant_key_.get())) {
    return fail("pay.merchant_private_key_file",
                key_file + " holds no RSA key of 2048 bits or more, as API v3 signs with");
  }
  // The signature is kept, since the public key check further down may verify it.
  const std::string probe_signature = SignSha256Rsa(keys->merchant_key_.get(), kProbe);
  if (probe_signature.empty()) {
    return fail("pay.merchant_private_key_file", "the key in " + key_file + " cannot sign");
  }
  // Without a certificate file there is nothing to compare merchant_serial with, and it is taken
  // as configured.
  if (!pay.client_cert_file.empty()) {
    std::optional<CertificateKey> certificate = ReadCertificateFile(pay.client_cert_file, &why);
    if (!certificate) return fail("pay.client_cert_file", why);
    if (!SameSerial(certificate->serial, pay.merchant_serial)) {
      return fail("pay.merchant_serial", "is not the serial number of the certificate in " +
                                             pay.client_cert_file + " (" + certificate->serial +
                                             ")");
    }
  }

  // True when exactly one of the two is set. The message is filed under the missing one and names
  // the one that is present.
  if (pay.wechatpay_public_key_file.empty() != pay.wechatpay_public_key_id.empty()) {
    return fail(pay.wechatpay_public_key_id.empty() ? "pay.wechatpay_public_key_id"
                                                    : "pay.wechatpay_public_key_file",
                "must be set together with " +
                    std::string(pay.wechatpay_public_key_id.empty()
                                    ? "pay.wechatpay_public_key_file"
                                    : "pay.wechatpay_public_key_id") +
                    " (the merchant platform's WeChat Pay public key and its id), or both "
                    "left \"\"");
  }
  if (!pay.wechatpay_public_key_file.empty()) {
    keys->public_key_ = ReadPublicKeyFile(pay.wechatpay_public_key_file, &why);
    if (!keys->public_key_) return fail("pay.wechatpay_public_key_file", why);
    if (!IsRsa2048(keys->public_key_.get())) {
      return fail("pay.wechatpay_public_key_file",
                  pay.wechatpay_public_key_file + " holds no RSA key of 2048 bits or more");
    }
    // The probe was signed with the merchant's key, so it can only be checked when the public key
    // is that key's other half. For any other pair EVP_PKEY_eq does not give 1 and nothing is
    // verified here.
    if (EVP_PKEY_eq(keys->public_key_.get(), keys->merchant_key_.get()) == 1 &&
        !VerifySha256Rsa(keys->public_key_.get(), kProbe, probe_signature)) {
      return fail("pay.wechatpay_public_key_file",
                  "the key in " + pay.wechatpay_public_key_file +
                      " does not verify what its own private key signed");
    }
    keys->public_key_id_ = pay.wechatpay_public_key_id;
  }
  // Without a public key the platform certificates are the only means to verify, so they are
  // wanted whatever the setting says.
  keys->wants_certificates_ = pay.platform_certificates || !keys->public_key_;
  return keys;
}

// "" means that signing failed; a real signature is never empty.
std::string PayV3Keys::Sign(std::string_view message) const {
  const std::string signature = SignSha256Rsa(merchant_key_.get(), message);
  return signature.empty() ? "" : Base64Encode(signature);
}

// kUnknownSerial means that no usable key has this serial, kBad that one was found and the
// signature failed, text that is not base64 included. The public key is tried first and needs no
// lock, because it does not change after Load.
V3SignatureCheck PayV3Keys::Verify(std::string_view serial, std::string_view message,
                                   std::string_view signature, std::time_t now) const {
  const std::optional<std::string> raw = Base64Decode(signature);
  if (public_key_ && serial == public_key_id_) {
    return raw && VerifySha256Rsa(public_key_.get(), message, *raw) ? V3SignatureCheck::kValid
                                                                    : V3SignatureCheck::kBad;
  }
  // Shared, so that many signatures can be checked at once. It is held through the verification
  // because KeepCertificates may replace the map and free the key.
  std::shared_lock<std::shared_mutex> hold(certificates_mutex_);
  const auto found = certificates_.find(serial);
  // An expired certificate counts as unknown rather than bad, as a fetch may bring its successor.
  // One that expires exactly now still verifies.
  if (found == certificates_.end() || found->second.not_after < now) {
    return V3SignatureCheck::kUnknownSerial;
  }
  return raw && VerifySha256Rsa(found->second.key.get(), message, *raw) ? V3SignatureCheck::kValid
                                                                        : V3SignatureCheck::kBad;
}

// Certificates that fail a check are skipped one by one and do not spoil the rest. With an empty
// list, those already held and still valid stay.
size_t PayV3Keys::KeepCertificates(const std::vector<PlatformCertificate>& certificates,
                                   std::time_t now) {
  // Filled before the lock is taken, so that parsing does not hold up threads in Verify.
  std::map<std::string, CertificateKey, std::less<>> read;
  for (const PlatformCertificate& certificate : certificates) {
    std::optional<CertificateKey> key = ReadCertificate(certificate.pem);
    if (!key || !IsRsa2048(key->key.get()) || !SameSerial(key->serial, certificate.serial) ||
        key->not_after < now) {
      continue;
    }
    // Stored under the certificate's own upper-case serial, not the listed spelling. emplace keeps
    // the first of two with the same serial.
    read.emplace(key->serial, std::move(*key));
  }
  std::unique_lock<std::shared_mutex> hold(certificates_mutex_);
  // One still valid but no longer listed keeps verifying until it expires: a
  // notification signed just before WeChat Pay switched may still be on its way.
  for (auto& [serial, key] : certificates_) {
    // Moving the key out leaves an empty entry in certificates_, which nobody sees: the exclusive
    // lock is held until the whole map is replaced below.
    if (key.not_after >= now && read.count(serial) == 0) read.emplace(serial, std::move(key));
  }
  certificates_ = std::move(read);
  return certificates_.size();
}

std::vector<std::string> PayV3Keys::CertificateSerials(std::time_t now) const {
  std::shared_lock<std::shared_mutex> hold(certificates_mutex_);
  std::vector<std::string> serials;
  for (const auto& [serial, key] : certificates_) {
    // Expired entries stay in the map until the next KeepCertificates, so each reader must filter
    // them by time itself.
    if (key.not_after >= now) serials.push_back(serial);
  }
  return serials;
}

// 0 means that no valid certificate is held, and Loop then keeps its regular interval. Expired
// ones are passed over, as their past dates would otherwise always be the earliest.
std::time_t PayV3Keys::EarliestExpiry(std::time_t now) const {
  std::shared_lock<std::shared_mutex> hold(certificates_mutex_);
  std::time_t earliest = 0;
  for (const auto& [serial, key] : certificates_) {
    if (key.not_after >= now && (earliest == 0 || key.not_after < earliest)) {
      earliest = key.not_after;
    }
  }
  return earliest;
}

}  // namespace ludora

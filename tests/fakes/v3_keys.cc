// The fake's v3 keys on OpenSSL: RSA-SHA256 (PKCS#1 v1.5) signatures in base64, AES-256-GCM
// seals, and the Authorization scheme read as WeChat Pay reads it.
#include "v3_keys.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>

#include "fake_random.h"

namespace ludora::fake {
namespace {

using Json = nlohmann::json;

// These deleters let unique_ptr release the C handles on every return path. unique_ptr does not
// call them for null, which matters here because fclose must not be given one.
struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock writes. A
// 256-byte signature needs 4 * 86 + 1 = 345, and the resize below cuts it to 344.
std::string Base64(const std::string& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// Returns nothing for text that is empty, not a multiple of four long, or not base64.
std::optional<std::string> Unbase64(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string bytes(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are taken off here: "QQ=="
  // decodes to 3 bytes, of which 1 is real.
  std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

// EVP_DigestSign is called twice: with no buffer it only reports how much room a signature may
// need, then it writes the signature and sets length to the size used.
std::string Sign(EVP_PKEY* key, const std::string& message) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  std::size_t length = 0;
  std::string signature;
  if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestSign(context.get(), nullptr, &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1) {
    signature.resize(length);
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
      signature.clear();
    }
    signature.resize(length);
  }
  // OpenSSL keeps errors in a queue for each thread; clearing it keeps a failure here from being
  // reported by some later, unrelated call.
  ERR_clear_error();
  return Base64(signature);
}

// A signature that is not base64 is simply invalid, like one that does not match. The checks run
// in order, so signature is read only once it is known to exist.
bool Verify(EVP_PKEY* key, const std::string& message, const std::string& signature_base64) {
  const std::optional<std::string> signature = Unbase64(signature_base64);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  const bool valid =
      signature && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                       signature->size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1;
  ERR_clear_error();
  return valid;
}

// Returns base64 of the ciphertext with the 16-byte tag right behind it. GCM adds no padding, so
// 100 bytes of plaintext seal to 116, or 156 characters. key must hold 32 bytes, as Load makes
// sure, because OpenSSL reads that many whatever the string's size.
std::string Seal(const std::string& key, const std::string& nonce, const std::string& aad,
                 const std::string& plaintext) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> context(EVP_CIPHER_CTX_new());
  std::string sealed(plaintext.size() + 16, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  int length = 0;
  int last = 0;
  // Set up in two steps, since the nonce's length can be set only once the cipher is chosen and
  // must be set before the nonce itself is given.
  EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr);
  EVP_EncryptInit_ex(context.get(), nullptr, nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(nonce.data()));
  // With no output buffer the bytes are taken as associated data: covered by the tag but not
  // encrypted. They have to go in before any plaintext.
  EVP_EncryptUpdate(context.get(), nullptr, &length,
                    reinterpret_cast<const unsigned char*>(aad.data()), static_cast<int>(aad.size()));
  // Overwrites the length left by the associated data, so out + length below is the end of the
  // ciphertext.
  EVP_EncryptUpdate(context.get(), out, &length,
                    reinterpret_cast<const unsigned char*>(plaintext.data()),
                    static_cast<int>(plaintext.size()));
  EVP_EncryptFinal_ex(context.get(), out + length, &last);
  // The tag exists only after EVP_EncryptFinal_ex, which itself writes no bytes in GCM mode.
  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, out + length + last);
  return Base64(sealed);
}

// The caller owns the key returned; null means the file could not be opened or read as a private
// key.
EVP_PKEY* ReadKey(const std::string& path) {
  std::unique_ptr<FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
  EVP_PKEY* key = file ? PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr) : nullptr;
  ERR_clear_error();
  return key;
}

// A file that cannot be opened reads as "", which ReadCertificate then refuses, so Load needs no
// separate check for it.
std::string ReadText(const std::string& path) {
  std::unique_ptr<FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
  std::string text;
  char buffer[4096];
  std::size_t got = 0;
  while (file && (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, got);
  return text;
}

// ASN1_TIME_to_tm gives UTC, so timegm is needed; mktime would shift the result by the host's time
// zone.
std::time_t TimeOf(const ASN1_TIME* time) {
  std::tm fields{};
  ASN1_TIME_to_tm(time, &fields);
  return timegm(&fields);
}

// The certificate in pem: its key, serial number and validity.
bool ReadCertificate(const std::string& pem, EVP_PKEY** key, std::string* serial,
                     std::time_t* not_before, std::time_t* not_after) {
  // The BIO reads straight from pem's memory without copying it, and is no longer needed once the
  // certificate is parsed.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  std::unique_ptr<X509, X509Free> certificate(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  ERR_clear_error();
  if (!certificate) return false;
  *key = X509_get_pubkey(certificate.get());
  // Borrowed from the certificate, so it must not be freed, nor used after certificate goes.
  const ASN1_INTEGER* number = X509_get0_serialNumber(certificate.get());
  static constexpr char kHex[] = "0123456789ABCDEF";
  serial->clear();
  // Two uppercase digits for each byte, keeping a leading zero: the bytes 0A 5F give "0A5F".
  for (int i = 0; i < ASN1_STRING_length(number); ++i) {
    const unsigned char byte = ASN1_STRING_get0_data(number)[i];
    *serial += kHex[byte >> 4];
    *serial += kHex[byte & 0x0F];
  }
  // Either time may be passed as null by a caller with no use for it, as Load does for the
  // merchant's certificate.
  if (not_before != nullptr) *not_before = TimeOf(X509_get0_notBefore(certificate.get()));
  if (not_after != nullptr) *not_after = TimeOf(X509_get0_notAfter(certificate.get()));
  return *key != nullptr;
}

// Takes copies so that it can raise both to upper case; a serial number is hex, and "5a01" means
// the same as "5A01".
bool SameText(std::string a, std::string b) {
  for (std::string* text : {&a, &b}) {
    for (char& ch : *text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  return a == b;
}

// The name="value" pairs after the scheme, or nothing when they are not all such pairs.
std::optional<std::map<std::string, std::string>> AuthorizationPairs(const std::string& text) {
  // Each round takes a name up to =", a value up to the next quote, then a comma or the end. For
  // mchid="12",signature="ab==" that gives 12 and ab==: the equals signs closing a base64 value do
  // no harm, since the search starts at the name and meets the name's own =" first.
  std::map<std::string, std::string> pairs;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t equals = text.find("=\"", at);
    if (equals == std::string::npos) return std::nullopt;
    const std::size_t close = text.find('"', equals + 2);
    if (close == std::string::npos) return std::nullopt;
    // When a name comes twice, the last value stands.
    pairs[text.substr(at, equals - at)] = text.substr(equals + 2, close - equals - 2);
    at = close + 1;
    if (at < text.size() && text[at] != ',') return std::nullopt;
    ++at;
  }
  return pairs;
}

}  // namespace

// Moves the moment on by eight hours and prints it as UTC, so the host's time zone plays no part;
// the offset is then written as fixed text. Moment 0 gives 1970-01-01T08:00:00+08:00.
std::string ChinaRfc3339(std::time_t moment) {
  const std::time_t china = moment + 8 * 3600;
  std::tm fields{};
  gmtime_r(&china, &fields);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+08:00", &fields);
  return text;
}

// Reads whichever keys files names and settles the default signer. The merchant's certificate is
// required; WeChat Pay's key and the platform pair are each optional, but the chosen signer must
// have its key. The result is built in a unique_ptr, so a failing return frees the keys read so
// far through the destructor.
std::unique_ptr<FakeV3Keys> FakeV3Keys::Load(const V3KeyFiles& files, const std::string& v3_key,
                                             std::string* error) {
  std::unique_ptr<FakeV3Keys> keys(new FakeV3Keys);
  // AES-256 takes a key of exactly 32 bytes, and Seal does not check it again.
  if (v3_key.size() != 32) {
    *error = "the secrets file's v3-key line must hold the 32-byte APIv3 key";
    return nullptr;
  }
  keys->v3_key_ = v3_key;
  // The certificate gives only the merchant's public key, which is enough to verify requests.
  if (!ReadCertificate(ReadText(files.merchant_cert), &keys->merchant_key_,
                       &keys->merchant_serial_, nullptr, nullptr)) {
    *error = "cannot read the merchant certificate " + files.merchant_cert;
    return nullptr;
  }
  if (!files.wechatpay_key.empty()) {
    keys->wechatpay_key_ = ReadKey(files.wechatpay_key);
    keys->wechatpay_key_id_ = files.wechatpay_key_id;
    // The id is required with the key because it is what SignatureHeaders sends as
    // Wechatpay-Serial.
    if (keys->wechatpay_key_ == nullptr || files.wechatpay_key_id.empty()) {
      *error = "cannot read WeChat Pay's key " + files.wechatpay_key + " (or it has no id)";
      return nullptr;
    }
  }
  if (!files.platform_key.empty()) {
    keys->platform_key_ = ReadKey(files.platform_key);
    // Kept as text, because CertificatesBody hands out the certificate in this form.
    keys->platform_pem_ = ReadText(files.platform_cert);
    // The certificate's own key is not kept: signing uses platform_key_, and this one is freed
    // below.
    EVP_PKEY* public_part = nullptr;
    if (keys->platform_key_ == nullptr ||
        !ReadCertificate(keys->platform_pem_, &public_part, &keys->platform_serial_,
                         &keys->platform_not_before_, &keys->platform_not_after_)) {
      *error = "cannot read the platform key " + files.platform_key + " or its certificate " +
               files.platform_cert;
      return nullptr;
    }
    EVP_PKEY_free(public_part);
  }
  // With no signer named, WeChat Pay's public key is preferred when it was loaded, and the
  // platform key is used otherwise.
  if (files.signer == "platform") {
    keys->signer_ = V3Signer::kPlatform;
  } else if (files.signer == "public-key" || (files.signer.empty() && keys->wechatpay_key_)) {
    keys->signer_ = V3Signer::kPublicKey;
  } else {
    keys->signer_ = V3Signer::kPlatform;
  }
  // Checked at load, so the default signer that SignerFor falls back to has a key.
  if ((keys->signer_ == V3Signer::kPlatform ? keys->platform_key_ : keys->wechatpay_key_) ==
      nullptr) {
    *error = "--v3-signer " + (files.signer.empty() ? std::string("(default)") : files.signer) +
             " has no key to sign with";
    return nullptr;
  }
  return keys;
}

// Keys that were never loaded or made are null, which EVP_PKEY_free accepts.
FakeV3Keys::~FakeV3Keys() {
  for (EVP_PKEY* key : {merchant_key_, wechatpay_key_, platform_key_, forged_key_}) {
    EVP_PKEY_free(key);
  }
}

// Returns "" to accept, otherwise the reason, which V3Refusal sends as the message. The plain
// comparisons come first and the RSA check last.
std::string FakeV3Keys::AuthorizationRefusal(const std::string& header, const std::string& method,
                                             const std::string& target, const std::string& body,
                                             const std::string& merchant_id) const {
  constexpr std::string_view kScheme = "WECHATPAY2-SHA256-RSA2048 ";
  if (!header.starts_with(kScheme)) return "Authorization is not WECHATPAY2-SHA256-RSA2048";
  const std::optional<std::map<std::string, std::string>> pairs =
      AuthorizationPairs(header.substr(kScheme.size()));
  if (!pairs) return "Authorization is unreadable";
  // A missing pair reads as "", so it fails the same check as a wrong value.
  const auto value = [&pairs](const char* name) {
    const auto found = pairs->find(name);
    return found == pairs->end() ? std::string() : found->second;
  };
  if (value("mchid") != merchant_id) return "mchid is not this merchant's";
  if (!SameText(value("serial_no"), merchant_serial_)) {
    return "serial_no is not the merchant certificate's";
  }
  // Kept as the text received, since that exact text is part of the signed message; the number is
  // used only for the time window.
  const std::string timestamp = value("timestamp");
  const long long signed_at = std::atoll(timestamp.c_str());
  // The window reaches both ways: a clock 300 seconds ahead or behind passes, 301 does not.
  if (timestamp.empty() || std::llabs(signed_at - static_cast<long long>(std::time(nullptr))) > 300) {
    return "timestamp is not within 5 minutes of now";
  }
  if (value("nonce_str").empty()) return "nonce_str is missing";
  // Each of the five parts ends in a newline, the body too, so a request without a body ends in an
  // empty line. target has to be as the merchant signed it.
  const std::string message =
      method + "\n" + target + "\n" + timestamp + "\n" + value("nonce_str") + "\n" + body + "\n";
  if (!Verify(merchant_key_, message, value("signature"))) {
    return "signature does not verify with the merchant certificate";
  }
  return "";
}

// FORGE wins over the other markers. The two that name a key count only when that key was loaded;
// otherwise the default is used, so whatever is returned besides kForged has a key to sign with.
V3Signer FakeV3Keys::SignerFor(const std::string& text) const {
  if (text.find("FORGE") != std::string::npos) return V3Signer::kForged;
  if (text.find("SIGNPLATFORM") != std::string::npos && platform_key_ != nullptr) {
    return V3Signer::kPlatform;
  }
  if (text.find("SIGNPUBKEY") != std::string::npos && wechatpay_key_ != nullptr) {
    return V3Signer::kPublicKey;
  }
  return signer_;
}

// A forged answer keeps the serial of the default signer but is signed by an unrelated key, so a
// merchant finds the key it names and then sees the signature fail.
HeaderList FakeV3Keys::SignatureHeaders(V3Signer signer, const std::string& body) const {
  const V3Signer named = signer == V3Signer::kForged ? signer_ : signer;
  if (signer == V3Signer::kForged) {
    // Made on first use, as generating an RSA key is slow and many runs need none. call_once lets
    // several threads ask for it at once and still make only one.
    std::call_once(forged_once_, [this] { forged_key_ = EVP_RSA_gen(2048); });
  }
  EVP_PKEY* key = signer == V3Signer::kForged      ? forged_key_
                  : named == V3Signer::kPlatform ? platform_key_
                                                   : wechatpay_key_;
  const std::string serial = named == V3Signer::kPlatform ? platform_serial_ : wechatpay_key_id_;
  // The timestamp and nonce are each kept in one string, used both in the headers and in the
  // signed message; the two must agree for the signature to verify.
  const std::string timestamp = std::to_string(static_cast<long long>(std::time(nullptr)));
  const std::string nonce = RandomNonce(32);
  return {{"Wechatpay-Serial", serial},
          {"Wechatpay-Timestamp", timestamp},
          {"Wechatpay-Nonce", nonce},
          {"Wechatpay-Signature", Sign(key, timestamp + "\n" + nonce + "\n" + body + "\n")},
          {"Wechatpay-Signature-Type", "WECHATPAY2-SHA256-RSA2048"}};
}

// Returns the resource as JSON text. The nonce and associated_data travel beside the ciphertext
// because the receiver needs both, unchanged, to open it.
std::string FakeV3Keys::SealedResource(const std::string& associated_data,
                                       const std::string& plaintext,
                                       const std::string& original_type) const {
  // Fresh for each seal: using a nonce twice with the same key breaks GCM.
  const std::string nonce = RandomNonce(12);
  return Json{{"original_type", original_type},
              {"algorithm", "AEAD_AES_256_GCM"},
              {"ciphertext", Seal(v3_key_, nonce, associated_data, plaintext)},
              {"associated_data", associated_data},
              {"nonce", nonce}}
      .dump();
}

// The certificate is sealed with the APIv3 key, and its serial_no stands outside the seal, so it
// can be matched to a Wechatpay-Serial header. With no platform key loaded, data is an empty
// array.
std::string FakeV3Keys::CertificatesBody() const {
  Json data = Json::array();
  if (platform_key_ != nullptr) {
    const std::string nonce = RandomNonce(12);
    data.push_back({{"serial_no", platform_serial_},
                    {"effective_time", ChinaRfc3339(platform_not_before_)},
                    {"expire_time", ChinaRfc3339(platform_not_after_)},
                    {"encrypt_certificate",
                     {{"algorithm", "AEAD_AES_256_GCM"},
                      {"nonce", nonce},
                      {"associated_data", "certificate"},
                      {"ciphertext", Seal(v3_key_, nonce, "certificate", platform_pem_)}}}});
  }
  return Json{{"data", data}}.dump();
}

}  // namespace ludora::fake

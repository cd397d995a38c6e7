// API v3's signing and encryption steps against fixed vectors (tests/wechat/v3_vectors,
// made with the openssl command line and Python's cryptography, not with this code): the
// Authorization header, the mini-program's paySign, a notification opened and read, and
// what changes when a byte of it does. Then the keys' checks at load, the platform
// certificates by serial, base64 and WeChat Pay's times.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "support/test_paths.h"
#include "wechat/pay_v3_call.h"
#include "wechat/pay_v3_crypto.h"
#include "wechat/pay_v3_keys.h"
#include "wechat/pay_v3_notification.h"
#include "wechat/pay_v3_orders.h"
#include "wechat/pay_v3_resources.h"

namespace ludora {
namespace {

// Gives the path of a vector file, used both for reading it here and for the file settings of a
// PayConfig.
std::string Vector(const std::string& name) {
  return testing::SourceDir() + "/tests/wechat/v3_vectors/" + name;
}

// Binary mode keeps the bytes as stored, which matters because the signatures cover the exact
// body. A file that cannot be opened reads as "", so a missing vector shows up as a failed
// expectation later on.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Used directly as the AES-256 key, so it has to be exactly 32 bytes. The resource in
// notification.json is sealed under it, so the two change together.
constexpr const char* kApiV3Key = "Vh3nK8qLz2Wp5xT9cR4mB7yF1dG6jS0a";
constexpr const char* kPublicKeyId = "PUB_KEY_ID_0119000091912026121300000000000001";
// Has to equal the serial inside merchant_cert.pem, because Load compares the two when a client
// certificate is configured. It also appears as serial_no in the expected Authorization header.
constexpr const char* kMerchantSerial = "5E5C1AD2E3E8A5B4A1F0C0DEC0FFEE0012345678";
// The serial inside platform_cert.pem. Keys loaded from VectorPay() alone hold no such
// certificate, so there it stands for a key not known.
constexpr const char* kPlatformSerial = "3A6F0C5B2D9E41F8A7B6C5D4E3F2A1B0C9D8E7F6";

// The vectors' keys as a merchant configures them.
PayConfig VectorPay() {
  // A complete configuration that loads. Tests take a copy and change single settings, so a
  // failure points at the setting changed. client_cert_file is not set here; the load test sets it
  // to check a certificate against the serial.
  PayConfig pay;
  pay.merchant_id = "1900009191";
  pay.api = "v3";
  pay.v3_key = kApiV3Key;
  pay.merchant_serial = kMerchantSerial;
  pay.merchant_private_key_file = Vector("merchant_key.pem");
  pay.wechatpay_public_key_file = Vector("wechatpay_public.pem");
  pay.wechatpay_public_key_id = kPublicKeyId;
  // Becomes the host of the order's notify_url, and so is part of the bytes that the order
  // vector's signature covers.
  pay.notify_host = "pay.example.com";
  return pay;
}

// A failed load is recorded with EXPECT because gtest's ASSERT macros cannot be used in a function
// that returns a value; the result is then null.
std::unique_ptr<PayV3Keys> VectorKeys(const PayConfig& pay = VectorPay()) {
  PayV3KeyProblem problem;
  std::unique_ptr<PayV3Keys> keys = PayV3Keys::Load(pay, &problem);
  EXPECT_TRUE(keys) << problem.key << ": " << problem.problem;
  return keys;
}

// WeChat Pay's signature of a body, made with the vectors' WeChat Pay key.
std::string WechatPaySigned(const std::string& timestamp, const std::string& nonce,
                            const std::string& body) {
  // The signed message is timestamp, nonce and body, each followed by a newline, the body
  // included. The private key used here matches both wechatpay_public.pem and platform_cert.pem,
  // so one helper serves the tests of either way to verify.
  std::string problem;
  EvpPkeyPtr key = ReadPrivateKeyFile(Vector("wechatpay_key.pem"), &problem);
  return Base64Encode(SignSha256Rsa(key.get(), timestamp + "\n" + nonce + "\n" + body + "\n"));
}

// The same key and message give the same signature here, so the whole header can be compared as
// text. Timestamp and nonce are passed in for that reason.
TEST(PayV3Vectors, TheAuthorizationHeaderOfAnOrder) {
  const std::unique_ptr<PayV3Keys> keys = VectorKeys();
  // Member order and the lack of spaces count, since the signature is over text and not over
  // parsed JSON. The fee "100" becomes the number 100, and the order's empty last field leaves
  // time_expire out.
  const std::string body =
      R"({"appid":"wxd678efh567hg6787","mchid":"1900009191","description":"enroll",)"
      R"("out_trade_no":"1217752501201407033233368018",)"
      R"("notify_url":"https://pay.example.com/wxpay/notify-v3",)"
      R"("amount":{"total":100,"currency":"CNY"},"payer":{"openid":"oUpF8uMuAJO_M2pxb1Q9zNjWeS6o"}})";
  // The body as the order writes it: the vector's signature covers these very bytes.
  EXPECT_EQ(V3OrderBody(VectorPay(), {"wxd678efh567hg6787", "oUpF8uMuAJO_M2pxb1Q9zNjWeS6o",
                                      "1217752501201407033233368018", "100", ""}),
            body);
  // The serial comes from the loaded keys, while the merchant id is an argument. Method, path and
  // body are signed but not repeated in the header.
  EXPECT_EQ(V3Authorization(*keys, "1900009191", "POST", "/v3/pay/transactions/jsapi",
                            "1554208460", "593BEC0C930BF1AFEB40B4A08C8FB242", body),
            "WECHATPAY2-SHA256-RSA2048 mchid=\"1900009191\","
            "nonce_str=\"593BEC0C930BF1AFEB40B4A08C8FB242\",timestamp=\"1554208460\","
            "serial_no=\"5E5C1AD2E3E8A5B4A1F0C0DEC0FFEE0012345678\",signature=\""
            "HH28uHbgc2RON6QOARLpeTv+yIZhl9tiPYRaxxdvpmXWxdARkY5ltr8+FwKPMRYMpyvIp4y37bFH4J/1pKRdCc"
            "436rg/jR4ZKz34tgzVFtg3eYnk419fhLnBZzRiIkh8yWBVlSVdxJQ5QdKSfspmtJFVXONZDdKFqnvNNgpF9M1X"
            "LMLne9v/0ysOTM1p3Uc34PdL+RJqev4sqohzZZVdCI1X8K4gS4yoroY4CDRs5Qe03V5uBErrnPmHUKXdHycE/Y"
            "OyRokha+X+ivQJW5YsO+R51RS55yPgscn5LQ2HHKqWHgesQZvhbtZJbuihje6/49t1u5lkXFkStb9RALmmoA"
            "==\"");
}

TEST(PayV3Vectors, ThePaySignOfTheMiniProgramsParameters) {
  const std::unique_ptr<PayV3Keys> keys = VectorKeys();
  // The message is checked before its signature, so a failure tells a wrong text from a wrong
  // signing step. The caller passes the bare prepay id; the "prepay_id=" prefix and the newline
  // after each of the four lines are added inside.
  EXPECT_EQ(V3PayMessage("wxd678efh567hg6787", "1414561699", "5K8264ILTKCH16CQ2502SI8ZNMTM67VS",
                         "wx201410272009395522657a690389285100"),
            "wxd678efh567hg6787\n1414561699\n5K8264ILTKCH16CQ2502SI8ZNMTM67VS\n"
            "prepay_id=wx201410272009395522657a690389285100\n");
  EXPECT_EQ(V3PaySign(*keys, "wxd678efh567hg6787", "1414561699", "5K8264ILTKCH16CQ2502SI8ZNMTM67VS",
                      "wx201410272009395522657a690389285100"),
            "BN+TaBACOQtf/BKlrglFATKD/izT5VLrUo7B/Ztw9SAxcoQxIT99SLUvcTiZKinswqv29kgPXOgsMcc79n8F/FOC"
            "pkjeU1p3TnKgVcKVtDAXLms1/OxCIZN9uy/YFuto/CRAz0oF9sP8YjcNM7hImEG2OukznrjsJnUS+zJ00vrvxsBd"
            "aTQtM5fZbZSz12baeH6gXLGobTD7gMMpbY6KDAJUB45McVZ/05v698ecrRpeyHcdJ/cB8FJCccRaHLOtIKne3xN6"
            "F9tBENw53nraCuzRzB5iL8uOlyXvhklTtSHt1VUeURuB5o2/ZBSjvP9bVb+BKfBF3KST+SYqm6ykqw==");
}

// The vector's notification, signed by WeChat Pay's public key at 1700000000.
const V3Signed kNotificationSigned{
    kPublicKeyId, "1700000000", "LKK4vy2Z6CsG9sP3",
    "Aw8vIFTRZHteUIyLUxOfJtpoDshqtvT7E8kw344YEGJM7aI3Enz7iIHIt1QK6T7ofcxoREZIpUON/BApj393HoyG"
    "s4PUJBva4+SWFqCDml6iBuDHbMYY9aRa4lql3RuLJfFsLclye4dviOuxdILK6eeIH55AtCNLviGyfNo3M0bPOTVo"
    "2SoU1Nt05fGF5FdDDDfDKHN3SP1WCBQqKlCiJkDBSw0SWDrpYQqxSXjyYzgF6rfT2zzehSvUCayv63VGOFxw7kI0"
    "AD5y9tXLFe/10NpLumpdTMxP2XYRTw9POP1ZWuJ7PyurAkYDX1+RGWEUmqEayXCIv8hEsMbbwveFiw=="};

// Covers the whole path of a notification: check the time and signature, open the sealed resource,
// then read the transaction in it. The clock is an argument, here 100 seconds after signing and so
// inside the five minutes allowed.
TEST(PayV3Vectors, ANotificationIsVerifiedOpenedAndRead) {
  const std::unique_ptr<PayV3Keys> keys = VectorKeys();
  const V3Notification read =
      ReadV3Notification(*keys, kNotificationSigned, ReadAll(Vector("notification.json")),
                         1700000100);
  ASSERT_EQ(read.kind, V3Notification::kPayment) << read.refusal;
  EXPECT_EQ(read.event_type, "TRANSACTION.SUCCESS");
  EXPECT_EQ(read.transaction.mchid, "1900009191");
  EXPECT_EQ(read.transaction.appid, "wxd678efh567hg6787");
  EXPECT_EQ(read.transaction.trade_state, "SUCCESS");
  // PaidOrderOf turns the v3 transaction into the struct that v2 orders are read into, with the
  // fee as text and the end time as a 14-digit China time stamp.
  const PaidOrder paid = PaidOrderOf(read.transaction);
  EXPECT_EQ(paid.out_trade_no, "1217752501201407033233368018");
  EXPECT_EQ(paid.total_fee, "100");
  EXPECT_EQ(paid.transaction_id, "4200000000202612131234567890");
  EXPECT_EQ(paid.time_end, "20261213101500");
}

// Each change a sender could make to the vector's notification, and why it is refused.
TEST(PayV3Vectors, AChangedNotificationIsRefused) {
  const std::unique_ptr<PayV3Keys> keys = VectorKeys();
  const std::string body = ReadAll(Vector("notification.json"));
  // The ciphertext with one byte changed, signed anew: only the APIv3 key tells.
  std::string tampered = body;
  // The searched text is 14 characters long, so the sum is the index of the first base64 character
  // of the ciphertext. This needs the vector to have no space after the colon.
  const size_t ciphertext = tampered.find("\"ciphertext\":\"") + 14;
  // Swapping in A or B always changes the character yet keeps valid base64, so decoding still
  // succeeds and the failure comes from the GCM tag.
  tampered[ciphertext] = tampered[ciphertext] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    V3Signed headers;
    std::string body;
    std::time_t now;
    // A fragment looked for in the refusal. It ties each case to its own reason, so a case refused
    // at some other step still fails the test.
    const char* refusal;
  };
  V3Signed flipped = kNotificationSigned;
  // Character 10 is 't' and becomes 'A': still base64 of the same length, so what fails is the
  // signature check and not the decoding.
  flipped.signature[10] = flipped.signature[10] == 'A' ? 'B' : 'A';
  V3Signed unknown = kNotificationSigned;
  // The signature stays the good one; only the serial decides the outcome.
  unknown.serial = kPlatformSerial;
  V3Signed unsigned_ = kNotificationSigned;
  unsigned_.signature.clear();
  V3Signed resigned = kNotificationSigned;
  // Timestamp and nonce have to be the ones in the headers, or the signature check would refuse
  // the body before its resource is opened.
  resigned.signature = WechatPaySigned(resigned.timestamp, resigned.nonce, tampered);
  // The window is 300 seconds to either side of the signing time, so 360 seconds fails both ways.
  // One trailing space is enough to break the signature, because the raw body is what gets
  // verified.
  const std::vector<Case> cases = {
      {"a bad signature", flipped, body, 1700000100, "signed, but the signature does not check out"},
      {"another body", kNotificationSigned, body + " ", 1700000100,
       "signed, but the signature does not check out"},
      {"six minutes old", kNotificationSigned, body, 1700000000 + 6 * 60, "not within 5 minutes"},
      {"from six minutes ahead", kNotificationSigned, body, 1700000000 - 6 * 60,
       "not within 5 minutes"},
      {"a key not known", unknown, body, 1700000100, "signed by a key not known here"},
      {"no signature", unsigned_, body, 1700000100, "unsigned"},
      {"a tampered ciphertext", resigned, tampered, 1700000100,
       "the resource does not open under the APIv3 key"},
  };
  for (const Case& c : cases) {
    const V3Notification read = ReadV3Notification(*keys, c.headers, c.body, c.now);
    EXPECT_EQ(read.kind, V3Notification::kRefused) << c.name;
    EXPECT_NE(read.refusal.find(c.refusal), std::string::npos) << c.name << ": " << read.refusal;
  }
  // Five minutes either way still counts.
  EXPECT_EQ(ReadV3Notification(*keys, kNotificationSigned, body, 1700000300).kind,
            V3Notification::kPayment);
  // The signature does not cover this body either, yet the answer is kMalformed and not kRefused:
  // the body's shape is judged before its signature.
  EXPECT_EQ(ReadV3Notification(*keys, kNotificationSigned, "{\"id\":1}", 1700000100).kind,
            V3Notification::kMalformed);
}

// Each failing call changes one input and leaves the rest alone. The other key is still 32 bytes
// and the other nonce still 12, so it is the authentication tag that rejects them and not a length
// check.
TEST(PayV3Vectors, AGcmSealOpensToItsPlaintextOnlyUnderItsKeyNonceAndData) {
  const std::string sealed = SealAes256Gcm(kApiV3Key, "nonce1234567", "certificate", "PEM text");
  EXPECT_EQ(OpenAes256Gcm(kApiV3Key, "nonce1234567", "certificate", sealed), "PEM text");
  EXPECT_FALSE(OpenAes256Gcm("Vh3nK8qLz2Wp5xT9cR4mB7yF1dG6jS0b", "nonce1234567", "certificate",
                             sealed));
  EXPECT_FALSE(OpenAes256Gcm(kApiV3Key, "nonce1234568", "certificate", sealed));
  EXPECT_FALSE(OpenAes256Gcm(kApiV3Key, "nonce1234567", "transaction", sealed));
  EXPECT_FALSE(OpenAes256Gcm(kApiV3Key, "nonce1234567", "certificate", sealed.substr(1)));
}

TEST(PayV3Keys, APlatformCertificateVerifiesByItsSerialUntilItExpires) {
  PayConfig pay = VectorPay();
  // File and id are cleared together because Load refuses one without the other. With neither set,
  // the keys load but can verify nothing until certificates are kept.
  pay.wechatpay_public_key_file.clear();
  pay.wechatpay_public_key_id.clear();
  const std::unique_ptr<PayV3Keys> keys = VectorKeys(pay);
  EXPECT_TRUE(keys->WantsPlatformCertificates());
  // Has to be put together exactly as WechatPaySigned does it, final newline included.
  const std::string message = "1700000000\nLKK4vy2Z6CsG9sP3\nbody\n";
  const std::string signature = WechatPaySigned("1700000000", "LKK4vy2Z6CsG9sP3", "body");
  // An unknown serial is reported apart from a bad signature, which lets a caller fetch
  // certificates and try again.
  EXPECT_EQ(keys->Verify(kPlatformSerial, message, signature, 1700000100),
            V3SignatureCheck::kUnknownSerial);
  // One that does not parse, and one listed under a serial not its own, are skipped.
  EXPECT_EQ(keys->KeepCertificates({{kPlatformSerial, ReadAll(Vector("platform_cert.pem"))},
                                    {"0102", "not a certificate"},
                                    {"0103", ReadAll(Vector("platform_cert.pem"))}},
                                   1700000100),
            1u);
  EXPECT_EQ(keys->CertificateSerials(1700000100), std::vector<std::string>{kPlatformSerial});
  EXPECT_EQ(keys->Verify(kPlatformSerial, message, signature, 1700000100),
            V3SignatureCheck::kValid);
  // Now that the serial is known, the same key judges the message, and a changed one is kBad.
  EXPECT_EQ(keys->Verify(kPlatformSerial, message + "x", signature, 1700000100),
            V3SignatureCheck::kBad);
  // The vector certificate ends in 2126; 5000000000 is in 2128.
  EXPECT_EQ(keys->Verify(kPlatformSerial, message, signature, 5000000000),
            V3SignatureCheck::kUnknownSerial);
  // Kept again later without it, it verifies on until it expires.
  EXPECT_EQ(keys->KeepCertificates({}, 1700000200), 1u);
}

TEST(PayV3Keys, LoadNamesTheKeyAndTheFaultNeverTheSecret) {
  testing::TempDir dir;
  testing::MakeTestCa(dir.Path(), "ec");  // an EC key, as the TLS tests use
  std::ofstream(dir.Path() + "/junk.pem") << "junk\n";
  // The changes are plain function pointers, so the lambdas can capture nothing and the temporary
  // folder is handed in as an argument.
  struct Case {
    const char* name;
    void (*change)(PayConfig&, const std::string& dir);
    const char* key;
    const char* fault;
  };
  // Most cases name the setting they break. The certificate of another serial is the exception:
  // client_cert_file is changed, but the fault is reported on pay.merchant_serial, with the serial
  // the certificate really has.
  const std::vector<Case> cases = {
      {"a short APIv3 key", [](PayConfig& p, const std::string&) { p.v3_key = "short"; },
       "pay.v3_key", "got 5 bytes"},
      {"no serial", [](PayConfig& p, const std::string&) { p.merchant_serial.clear(); },
       "pay.merchant_serial", "serial number"},
      {"no private key",
       [](PayConfig& p, const std::string&) { p.merchant_private_key_file.clear(); },
       "pay.merchant_private_key_file", "apiclient_key.pem"},
      {"a key that is no key",
       [](PayConfig& p, const std::string& d) { p.merchant_private_key_file = d + "/junk.pem"; },
       "pay.merchant_private_key_file", "holds no PEM private key"},
      {"an EC key", [](PayConfig& p, const std::string& d) {
         // This file does parse as a PEM private key, so it passes the check that stops junk.pem
         // and is refused for its type.
         p.merchant_private_key_file = d + "/ec.key";
       }, "pay.merchant_private_key_file", "no RSA key of 2048 bits"},
      {"a certificate of another serial",
       [](PayConfig& p, const std::string&) { p.client_cert_file = Vector("platform_cert.pem"); },
       "pay.merchant_serial", "(3A6F0C5B2D9E41F8A7B6C5D4E3F2A1B0C9D8E7F6)"},
      {"a public key without its id",
       [](PayConfig& p, const std::string&) { p.wechatpay_public_key_id.clear(); },
       "pay.wechatpay_public_key_id", "must be set together"},
      {"a public key file that is none",
       [](PayConfig& p, const std::string& d) { p.wechatpay_public_key_file = d + "/junk.pem"; },
       "pay.wechatpay_public_key_file", "holds no PEM public key"},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh valid configuration, so no earlier fault carries over.
    PayConfig pay = VectorPay();
    c.change(pay, dir.Path());
    PayV3KeyProblem problem;
    EXPECT_FALSE(PayV3Keys::Load(pay, &problem)) << c.name;
    EXPECT_EQ(problem.key, c.key) << c.name;
    EXPECT_NE(problem.problem.find(c.fault), std::string::npos) << c.name << ": " << problem.problem;
    EXPECT_EQ(problem.problem.find(kApiV3Key), std::string::npos) << c.name;
  }
  // The merchant's own certificate matches its serial, in either case; a public key of
  // the merchant's own pair verifies what it signed.
  PayConfig pay = VectorPay();
  pay.client_cert_file = Vector("merchant_cert.pem");
  // This is kMerchantSerial in lower case; the comparison with the certificate has to ignore case.
  pay.merchant_serial = "5e5c1ad2e3e8a5b4a1f0c0dec0ffee0012345678";
  // A certificate's PEM is accepted for this setting as well.
  pay.wechatpay_public_key_file = Vector("merchant_cert.pem");
  EXPECT_TRUE(VectorKeys(pay));
}

TEST(PayV3Text, Base64IsStrict) {
  // One byte is 8 bits: 'A' is 01000001, split into 010000 and 01 padded to 010000, both 16, which
  // is 'Q'. Two '=' fill the group of four.
  EXPECT_EQ(Base64Encode("A"), "QQ==");
  EXPECT_EQ(Base64Encode(""), "");
  // Lengths 0 to 3 cover each kind of padding. The last string needs its explicit length, since
  // the literal begins with a zero byte. Decoding "" has to give an empty value, not a failure.
  for (const std::string& bytes : {std::string(), std::string("A"), std::string("AB"),
                                   std::string("ABC"), std::string("\x00\xff\x10", 3)}) {
    EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes);
  }
  // Several of these have a length divisible by four, such as "Q===", "QQ=A" and "Q!==", so a
  // length check alone would let them through.
  for (const char* bad : {"QQ=", "QQ", "Q===", "QQ=A", "Q Q==", "QQ==\n", "QQ\n==", "Q!=="}) {
    EXPECT_FALSE(Base64Decode(bad)) << bad;
  }
}

TEST(PayV3Text, TimesAreChinaTimeAsV2WroteThem) {
  // The offset is applied and the result moved to UTC+8: 21:15 at -05:00 is 02:15 UTC the next
  // day, hence 10:15 in China. 20:00 UTC on 31 December rolls over into the new year. Fractions of
  // a second are dropped, and a malformed or impossible date gives "".
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"2026-12-13T10:15:00+08:00", "20261213101500"},
      {"2026-12-13T02:15:00Z", "20261213101500"},
      {"2026-12-13T02:15:00.125Z", "20261213101500"},
      {"2026-12-12T21:15:00-05:00", "20261213101500"},
      {"2026-12-31T20:00:00Z", "20270101040000"},
      {"2026-02-31T10:00:00+08:00", ""},
      {"2026-12-13 10:15:00+08:00", ""},
      {"2026-12-13T10:15:00", ""},
      {"2026-12-13T10:15:00+8:00", ""},
      {"", ""},
  };
  for (const auto& [rfc3339, stamp] : cases) {
    EXPECT_EQ(ChinaStampOfRfc3339(rfc3339), stamp) << rfc3339;
  }
  EXPECT_EQ(Rfc3339OfChinaStamp("20261213103000"), "2026-12-13T10:30:00+08:00");
  // One digit short of the 14 required; the next has a month 13. Both give "" instead of a guess.
  EXPECT_EQ(Rfc3339OfChinaStamp("2026121310300"), "");
  EXPECT_EQ(Rfc3339OfChinaStamp("20261313103000"), "");
}

TEST(PayV3Text, AnOrderBodyTakesOnlyWholeFenAndChinaStamps) {
  const PayConfig pay = VectorPay();
  EXPECT_NE(V3OrderBody(pay, {"wx1", "o1", "T1", "100", "20261213103000"})
                .find(R"("time_expire":"2026-12-13T10:30:00+08:00")"),
            std::string::npos);
  // Zero, a leading zero and a number of 13 digits are refused along with the text that is no
  // whole number. An empty body is how V3OrderBody reports a refusal.
  for (const char* fee : {"", "0", "1.5", "-1", "0100", "abc", "1234567890123"}) {
    EXPECT_EQ(V3OrderBody(pay, {"wx1", "o1", "T1", fee, ""}), "") << fee;
  }
  // An unreadable expiry refuses the whole order; it is not dropped to leave an order without one.
  EXPECT_EQ(V3OrderBody(pay, {"wx1", "o1", "T1", "100", "soon"}), "");
}

TEST(PayV3Text, ResourcesReadOnlyMembersOfTheirOwnType) {
  // A member of the wrong type reads as "" without spoiling the others: appid is a number and
  // total a string here, yet out_trade_no is still read.
  const std::optional<V3Transaction> odd = ReadV3Transaction(
      R"({"appid":7,"out_trade_no":"T","amount":{"total":"100"},"trade_state":"SUCCESS"})");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->appid, "");
  EXPECT_EQ(odd->total, "");
  EXPECT_EQ(odd->out_trade_no, "T");
  // A negative total is a number, but it is left empty all the same.
  EXPECT_EQ(ReadV3Transaction(R"({"amount":{"total":-5}})")->total, "");
  // Valid JSON is not enough: the top level has to be an object, or there is no result at all.
  EXPECT_FALSE(ReadV3Transaction("[1,2]"));
  EXPECT_FALSE(ReadV3Refund("not json"));
  // The member refund_status lands in the field status.
  EXPECT_EQ(ReadV3Refund(R"({"refund_status":"SUCCESS","amount":{"refund":100}})")->status,
            "SUCCESS");
}

}  // namespace
}  // namespace ludora

// Fuzzes API v3's payment notifications, which anyone who finds the notify address can
// POST. The first byte chooses what the rest is:
//   even: a whole body, under a signature that cannot be WeChat Pay's: the reading stops
//         at the signature, whatever the body holds, and nothing is ever taken;
//   odd:  a resource's plaintext, sealed under the APIv3 key and signed with the test
//         WeChat Pay key, so that the reading goes past both, into the resource itself;
//         the event is the first byte's next bits' (a payment, a refund's end, another).
// Run without a database (a pool of no sessions): every check before the payment is
// confirmed runs, and nothing may come out as paid; only an event nothing is done with is
// taken. The keys are the fixed ones of the v3 test vectors.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/text_encoding.h"
#include "config/config.h"
#include "data/db_pool.h"
#include "fuzz_check.h"
#include "notify_fuzz.h"
#include "log/server_log.h"
#include "payments/notify_listener.h"
#include "wechat/pay_v3_crypto.h"
#include "wechat/pay_v3_notification.h"

namespace {

constexpr const char* kVectors = LUDORA_SOURCE_DIR "/tests/wechat/v3_vectors/";
constexpr const char* kPublicKeyId = "PUB_KEY_ID_0119000091912026121300000000000001";
constexpr const char* kEvents[] = {"TRANSACTION.SUCCESS", "REFUND.SUCCESS", "REFUND.CLOSED",
                                   "PROFITSHARING.SUCCESS"};

struct Listener {
  Listener() {
    pay.merchant_id = "1900009191";
    pay.api = "v3";
    pay.v3_key = "Vh3nK8qLz2Wp5xT9cR4mB7yF1dG6jS0a";
    pay.merchant_serial = "5E5C1AD2E3E8A5B4A1F0C0DEC0FFEE0012345678";
    pay.merchant_private_key_file = std::string(kVectors) + "merchant_key.pem";
    pay.wechatpay_public_key_file = std::string(kVectors) + "wechatpay_public.pem";
    pay.wechatpay_public_key_id = kPublicKeyId;
    ludora::PayV3KeyProblem problem;
    keys = ludora::PayV3Keys::Load(pay, &problem);
    FUZZ_CHECK(keys != nullptr);
    std::string why;
    wechatpay = ludora::ReadPrivateKeyFile(std::string(kVectors) + "wechatpay_key.pem", &why);
    FUZZ_CHECK(wechatpay != nullptr);
  }

  ludora::V3Signed Sign(const std::string& body) const {
    const std::string timestamp = std::to_string(static_cast<long long>(std::time(nullptr)));
    const std::string nonce = "fuzznonce";
    return {kPublicKeyId, timestamp, nonce,
            ludora::Base64Encode(ludora::SignSha256Rsa(
                wechatpay.get(), timestamp + "\n" + nonce + "\n" + body + "\n"))};
  }

  ludora::PayConfig pay;
  ludora::WechatConfig wechat;
  std::unique_ptr<ludora::PayV3Keys> keys;
  ludora::EvpPkeyPtr wechatpay;
  ludora::DatabaseConfig database = fuzz::NoSessions();
  ludora::DbPool databases{database};
  fuzz::CheckingMonitor monitor;
  ludora::ServerLog log{monitor, "/dev/null", "/dev/null"};
};

// A refusal goes back to WeChat Pay as its error document.
void CheckAnswer(const ludora::V3NotifyAnswer& answer) {
  if (answer.status == 204) {
    FUZZ_CHECK(answer.Json().empty());
    return;
  }
  FUZZ_CHECK(answer.status >= 400 && answer.status < 600);
  FUZZ_CHECK(!answer.reason.empty());
  const nlohmann::json document = nlohmann::json::parse(answer.Json(), nullptr, false);
  FUZZ_CHECK(document.is_object() && document.value("code", "") == "FAIL");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Listener* listener = new Listener;  // lives as long as the process
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::time_t now = std::time(nullptr);

  if ((data[0] & 1) == 0) {
    ludora::V3Signed forged = listener->Sign("another body");
    const ludora::V3NotifyAnswer answer = ludora::HandlePayNotificationV3(
        listener->pay, listener->wechat, *listener->keys, listener->databases, listener->log,
        forged, rest, now);
    FUZZ_CHECK(answer.status == 400 || answer.status == 401);
    CheckAnswer(answer);
    return 0;
  }

  const char* event = kEvents[(data[0] >> 1) % 4];
  const std::string associated_data = event[0] == 'R' ? "refund" : "transaction";
  const std::string nonce = "fuzz00nonce0";
  const std::string sealed =
      ludora::SealAes256Gcm(listener->pay.v3_key, nonce, associated_data, rest);
  const std::string body =
      nlohmann::json{{"id", "EV-fuzz"},
                     {"event_type", event},
                     {"resource",
                      {{"algorithm", "AEAD_AES_256_GCM"},
                       {"ciphertext", ludora::Base64Encode(sealed)},
                       {"associated_data", associated_data},
                       {"nonce", nonce}}}}
          .dump();
  const ludora::V3Signed headers = listener->Sign(body);

  // Believed and opened, the resource reads back as it was sealed.
  const ludora::V3Notification read =
      ludora::ReadV3Notification(*listener->keys, headers, body, now);
  const bool object = nlohmann::json::parse(rest, nullptr, false).is_object();
  if (std::string_view(event) == "PROFITSHARING.SUCCESS") {
    FUZZ_CHECK(read.kind == ludora::V3Notification::kOther);
  } else if (object) {
    FUZZ_CHECK(read.kind == (associated_data == "refund" ? ludora::V3Notification::kRefund
                                                         : ludora::V3Notification::kPayment));
    const std::string time_end = ludora::PaidOrderOf(read.transaction).time_end;
    FUZZ_CHECK(time_end.empty() ||
               (time_end.size() == 14 &&
                time_end.find_first_not_of("0123456789") == std::string::npos));
  } else {
    FUZZ_CHECK(read.kind == ludora::V3Notification::kRefused);
  }

  const ludora::V3NotifyAnswer answer = ludora::HandlePayNotificationV3(
      listener->pay, listener->wechat, *listener->keys, listener->databases, listener->log,
      headers, body, now);
  CheckAnswer(answer);
  // Without a database nothing is confirmed: only an event nothing is done with is taken.
  FUZZ_CHECK((answer.status == 204) == (read.kind == ludora::V3Notification::kOther));
  return 0;
}

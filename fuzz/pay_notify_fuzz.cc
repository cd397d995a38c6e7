// Fuzzes the handling of WeChat Pay's payment notifications, which anyone who finds the
// notify address can POST. Run without a database (a pool of no sessions): every check
// before the payment is confirmed runs, and nothing may ever come out as paid.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "data/db_pool.h"
#include "base/text_encoding.h"
#include "fuzz_check.h"
#include "notify_fuzz.h"
#include "payments/notify_listener.h"
#include "log/server_log.h"
#include "wechat/pay_xml.h"

namespace {

struct Listener {
  Listener() {
    pay.merchant_key = "8f2c5a0e9d4b7163aa0c5e2f9b81d7c4";
    pay.merchant_id = "1590274316";
  }
  ludora::PayConfig pay;
  ludora::WechatConfig wechat;
  ludora::DatabaseConfig database = fuzz::NoSessions();
  ludora::DbPool databases{database};
  fuzz::CheckingMonitor monitor;
  // The refusals are logged; the fuzzer's millions of them go to the monitor only.
  ludora::ServerLog log{monitor, "/dev/null", "/dev/null"};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Listener* listener = new Listener;  // lives as long as the process
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  const std::optional<ludora::NotifyAnswer> answer = ludora::HandlePayNotification(
      listener->pay, listener->wechat, listener->databases, listener->log, body);
  FUZZ_CHECK(answer.has_value() == ludora::ParsePayXml(body).has_value());
  if (!answer) return 0;
  FUZZ_CHECK(!answer->success);
  FUZZ_CHECK(!answer->reason.empty());

  // The answer goes back to WeChat Pay, which must be able to read it.
  const std::optional<ludora::PayFieldMap> reply = ludora::ParsePayXml(answer->Xml());
  FUZZ_CHECK(reply.has_value());
  FUZZ_CHECK(reply->at("return_code") == "FAIL");
  FUZZ_CHECK(reply->at("return_msg").find("]]>") == std::string::npos);
  return 0;
}

// The fake WeChat Pay's answers. Refusals of unreadable, foreign or badly signed
// requests come first and are unsigned, as WeChat Pay's are; everything after them is
// signed with the merchant key.
#include "pay_service.h"

#include <ctime>

#include "fake_random.h"

namespace ludora::fake {
namespace {

std::string Field(const PayFields& fields, const std::string& name) {
  auto found = fields.find(name);
  return found == fields.end() ? "" : found->second;
}

bool Holds(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

// A prepay id in WeChat's shape: "wx", the time as 14 digits, 20 random hex digits.
std::string MakePrepayId() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  return "wx" + std::string(stamp) + RandomText(20, "0123456789abcdef");
}

}  // namespace

std::string PayFailure(const std::string& message) {
  return WritePayXml({{"return_code", "FAIL"}, {"return_msg", message}});
}

PayService::PayService(std::string merchant_id, std::string merchant_key,
                       const std::map<std::string, std::string>& apps)
    : merchant_id_(std::move(merchant_id)), merchant_key_(std::move(merchant_key)) {
  for (const auto& app : apps) app_ids_.insert(app.first);
}

std::optional<std::string> PayService::Refusal(const std::optional<PayFields>& fields) const {
  if (!fields) return PayFailure("XML format error");
  if (Field(*fields, "mch_id") != merchant_id_) return PayFailure("invalid mch_id");
  if (app_ids_.count(Field(*fields, "appid")) == 0) return PayFailure("appid does not exist");
  if (Field(*fields, "sign") != PaySignature(*fields, merchant_key_)) {
    return PayFailure("sign error");
  }
  if (Field(*fields, "nonce_str").empty() || Field(*fields, "out_trade_no").empty()) {
    return PayFailure("missing nonce_str or out_trade_no");
  }
  return std::nullopt;
}

std::string PayService::SignedAnswer(PayFields fields, const std::string& appid,
                                     const std::string& key) const {
  fields["return_code"] = "SUCCESS";
  fields["return_msg"] = "OK";
  fields["appid"] = appid;
  fields["mch_id"] = merchant_id_;
  fields["nonce_str"] = RandomNonce();
  fields["sign"] = PaySignature(fields, key);
  return WritePayXml(fields);
}

std::string PayService::PlaceOrder(const PayFields& order) {
  std::string appid = Field(order, "appid");
  if (Holds(Field(order, "openid"), "REFUSE")) {
    return SignedAnswer({{"result_code", "FAIL"},
                         {"err_code", "NOAUTH"},
                         {"err_code_des", "merchant has no authority for this order"}},
                        appid, merchant_key_);
  }
  {
    std::lock_guard lock(mutex_);
    paid_[{appid, Field(order, "out_trade_no")}] =
        PaidTrade{Field(order, "openid"), Field(order, "total_fee")};
  }
  return SignedAnswer({{"result_code", "SUCCESS"},
                       {"prepay_id", MakePrepayId()},
                       {"trade_type", Field(order, "trade_type")}},
                      appid, merchant_key_);
}

std::string PayService::QueryOrder(const PayFields& query) const {
  std::string appid = Field(query, "appid");
  std::string trade_no = Field(query, "out_trade_no");
  std::optional<PaidTrade> placed;
  {
    std::lock_guard lock(mutex_);
    auto found = paid_.find({appid, trade_no});
    if (found != paid_.end()) placed = found->second;
  }
  PayFields answer = {{"result_code", "SUCCESS"}, {"out_trade_no", trade_no}};
  if (placed || Holds(trade_no, "PAID") || Holds(trade_no, "FORGE")) {
    answer["trade_state"] = "SUCCESS";
    answer["trade_state_desc"] = "payment succeeded";
    answer["trade_type"] = "JSAPI";
    answer["transaction_id"] = "42" + RandomText(26, "0123456789");
    if (placed) {
      answer["openid"] = placed->openid;
      answer["total_fee"] = placed->total_fee;
    }
  } else if (Holds(trade_no, "NOTPAY")) {
    answer["trade_state"] = "NOTPAY";
    answer["trade_state_desc"] = "order not paid";
  } else {
    answer = {{"result_code", "FAIL"},
              {"err_code", "ORDERNOTEXIST"},
              {"err_code_des", "order does not exist"}};
  }
  // A forged answer is signed with some other key: right shape, wrong signature.
  const std::string key = Holds(trade_no, "FORGE") ? merchant_key_ + "forged" : merchant_key_;
  return SignedAnswer(answer, appid, key);
}

}  // namespace ludora::fake

// The fake WeChat Pay's answers and the trades behind them. Refusals of unreadable,
// foreign or badly signed requests come first and are unsigned, as WeChat Pay's are;
// everything after them, notifications too, is signed with the merchant key. A payment's
// notification and the order query's answer are made from the same record, so the two
// always agree, as WeChat Pay's do.
#include "pay_service.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "fake_random.h"

namespace ludora::fake {

std::string LocalTimeText(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Room for 31 characters and the terminator. strftime leaves the buffer undefined when the
  // result does not fit, so a longer format needs a larger buffer.
  char text[32];
  std::strftime(text, sizeof text, format, &local);
  return text;
}
namespace {

std::string Field(const PayFields& fields, const std::string& name) {
  auto found = fields.find(name);
  return found == fields.end() ? "" : found->second;
}

bool Holds(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

// The local time now as WeChat Pay writes it: yyyyMMddHHmmss.
std::string LocalStamp() { return LocalTimeText("%Y%m%d%H%M%S"); }

// A prepay id in WeChat's shape: "wx", the time as 14 digits, 20 random hex digits.
std::string MakePrepayId() { return "wx" + LocalStamp() + RandomText(20, "0123456789abcdef"); }

// A transaction id in WeChat Pay's shape: "42" and 26 digits.
std::string MakeTransactionId() { return "42" + RandomText(26, "0123456789"); }

// Checks the shape, not the calendar: "20259999999999" passes. Fixed width and digits alone are
// what let Pay compare stamps as text.
bool IsStamp(const std::string& text) {
  return text.size() == 14 && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string PayFailure(const std::string& message) {
  return WritePayXml({{"return_code", "FAIL"}, {"return_msg", message}});
}

std::string ChinaStamp() {
  // Shifting the clock by eight hours and reading it as UTC gives China time without the machine's
  // zone: 20:00:00 UTC on 31 December 2024 becomes 20250101040000.
  std::time_t china = std::time(nullptr) + 8 * 3600;
  std::tm fields{};
  gmtime_r(&china, &fields);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &fields);
  return stamp;
}

PayService::PayService(std::string merchant_id, std::string merchant_key,
                       const std::map<std::string, std::string>& apps, bool hold_payment,
                       const FakeV3Keys* v3)
    : merchant_id_(std::move(merchant_id)),
      merchant_key_(std::move(merchant_key)),
      hold_payment_(hold_payment),
      v3_(v3) {
  // The secrets are dropped here. v3_ is kept as a plain pointer, so the keys must outlive the
  // service.
  for (const auto& app : apps) app_ids_.insert(app.first);
}

std::optional<std::string> PayService::Refusal(const std::optional<PayFields>& fields,
                                               bool by_trade) const {
  // The first failing check decides the message: a wrong mch_id together with a wrong sign is
  // reported as the mch_id. This check must stay first, because the later ones dereference fields.
  if (!fields) return PayFailure("XML format error");
  if (Field(*fields, "mch_id") != merchant_id_) return PayFailure("invalid mch_id");
  if (app_ids_.count(Field(*fields, "appid")) == 0) return PayFailure("appid does not exist");
  if (Field(*fields, "sign") != PaySignature(*fields, merchant_key_)) {
    return PayFailure("sign error");
  }
  if (Field(*fields, "nonce_str").empty() || (by_trade && Field(*fields, "out_trade_no").empty())) {
    return PayFailure("missing nonce_str or out_trade_no");
  }
  return std::nullopt;
}

std::string PayService::KeyFor(const std::string& trade_no) const {
  // The altered key yields a well-formed signature that does not match the merchant key, which
  // lets a test see whether its client verifies signatures. Answers and v2 notifications both take
  // their key from here.
  return Holds(trade_no, "FORGE") ? merchant_key_ + "forged" : merchant_key_;
}

std::string PayService::SignedAnswer(PayFields fields, const std::string& appid,
                                     const std::string& trade_no) const {
  fields["return_code"] = "SUCCESS";
  fields["return_msg"] = "OK";
  fields["appid"] = appid;
  fields["mch_id"] = merchant_id_;
  fields["nonce_str"] = RandomNonce();
  // Signed last, once the other fields have their final values. Fields built by V2Notification
  // arrive with a nonce_str and sign of their own, and both are replaced here.
  fields["sign"] = PaySignature(fields, KeyFor(trade_no));
  return WritePayXml(fields);
}

void PayService::MarkPaid(Trade& trade, const std::string& fee) {
  // Leaving a paid trade untouched is what makes a second payment repeat the first one's fee,
  // transaction id and time. Callers hold mutex_.
  if (trade.paid) return;
  trade.paid = true;
  // An empty fee means the fee ordered: for an order of 100, "" records 100 and "90" records 90.
  trade.paid_fee = fee.empty() ? trade.total_fee : fee;
  trade.transaction_id = MakeTransactionId();
  trade.time_end = LocalStamp();
  trade.paid_at = std::time(nullptr);
}

PayFields PayService::V2Notification(const std::string& trade_no, const Trade& trade) const {
  // The trade must be paid already, since the fee, transaction id and end time are empty before
  // that. They come from the record, so repeated calls differ just in nonce_str and sign.
  PayFields notification = {{"appid", trade.appid},
                            {"bank_type", "CMC"},
                            {"cash_fee", trade.paid_fee},
                            {"fee_type", "CNY"},
                            {"is_subscribe", "N"},
                            {"mch_id", merchant_id_},
                            {"nonce_str", RandomNonce()},
                            {"openid", trade.openid},
                            {"out_trade_no", trade_no},
                            {"result_code", "SUCCESS"},
                            {"return_code", "SUCCESS"},
                            {"time_end", trade.time_end},
                            {"total_fee", trade.paid_fee},
                            {"trade_type", "JSAPI"},
                            {"transaction_id", trade.transaction_id}};
  notification["sign"] = PaySignature(notification, KeyFor(trade_no));
  return notification;
}

Payment PayService::PaymentOf(const std::string& trade_no, const Trade& trade) const {
  Payment payment;
  payment.notify_url = trade.notify_url;
  payment.trade_no = trade_no;
  payment.total_fee = trade.paid_fee;
  payment.transaction_id = trade.transaction_id;
  // A trade gets the v3 form when it was placed under v3 and keys are present; otherwise it falls
  // back to v2, which also keeps v3_ from being dereferenced when null.
  if (!trade.v3 || v3_ == nullptr) {
    payment.notification = V2Notification(trade_no, trade);
    return payment;
  }
  payment.v3 = true;
  nlohmann::json body = {{"id", "EV-" + RandomText(20, "0123456789")},
                         {"create_time", ChinaRfc3339(std::time(nullptr))},
                         {"resource_type", "encrypt-resource"},
                         {"event_type", "TRANSACTION.SUCCESS"},
                         {"summary", "payment succeeded"}};
  // The sealed resource comes as JSON text. Parsing it nests it in the body as an object, where
  // assigning the text would make it a quoted string.
  body["resource"] = nlohmann::json::parse(
      v3_->SealedResource("transaction", TransactionJson(trade_no, trade), "transaction"));
  payment.v3_body = body.dump();
  // The signature is made over the very text stored in v3_body, so that text must be sent as it
  // is; writing the JSON out again could change it and break the signature.
  payment.v3_headers =
      v3_->SignatureHeaders(v3_->SignerFor(trade_no + " " + trade.openid), payment.v3_body);
  return payment;
}

PayService::PlacedOrder PayService::PlaceOrder(const PayFields& order) {
  std::string appid = Field(order, "appid");
  std::string trade_no = Field(order, "out_trade_no");
  // Decided before trades_ is touched, so a refused order leaves no trade behind.
  if (Holds(Field(order, "openid"), "REFUSE")) {
    return {SignedAnswer({{"result_code", "FAIL"},
                          {"err_code", "NOAUTH"},
                          {"err_code_des", "merchant has no authority for this order"}},
                         appid, trade_no),
            std::nullopt};
  }
  const std::string time_expire = Field(order, "time_expire");
  if (!time_expire.empty() && !IsStamp(time_expire)) {
    return {SignedAnswer({{"result_code", "FAIL"},
                          {"err_code", "PARAM_ERROR"},
                          {"err_code_des", "time_expire must be yyyyMMddHHmmss"}},
                         appid, trade_no),
            std::nullopt};
  }
  std::optional<Payment> payment;
  {
    std::lock_guard lock(mutex_);
    // A new number gets an empty Trade here, neither closed nor paid, and is filled in below.
    // Returning from inside the lock is fine because SignedAnswer does not take mutex_, which must
    // not be locked twice by one thread.
    Trade& trade = trades_[trade_no];
    if (trade.closed) {
      return {SignedAnswer({{"result_code", "FAIL"},
                            {"err_code", "ORDERCLOSED"},
                            {"err_code_des", "order closed"}},
                           appid, trade_no),
              std::nullopt};
    }
    if (!trade.paid) {
      // An unpaid trade placed again starts afresh with the new order's values, and its count of
      // marker failures returns to 0. A paid trade skips this block, so payment stays empty and no
      // second notification goes out.
      trade = Trade();
      trade.appid = appid;
      trade.openid = Field(order, "openid");
      trade.total_fee = Field(order, "total_fee");
      trade.notify_url = Field(order, "notify_url");
      trade.time_expire = time_expire;
      if (!hold_payment_) {
        MarkPaid(trade, "");
        payment = PaymentOf(trade_no, trade);
      }
    }
  }
  // Each successful order gets a new prepay_id, a repeated one too. The id is not stored; payment
  // goes by trade number.
  return {SignedAnswer({{"result_code", "SUCCESS"},
                        {"prepay_id", MakePrepayId()},
                        {"trade_type", Field(order, "trade_type")}},
                       appid, trade_no),
          std::move(payment)};
}

PayService::PayStep PayService::Pay(const std::string& trade_no, const std::string& fee,
                                    bool late) {
  std::lock_guard lock(mutex_);
  auto found = trades_.find(trade_no);
  if (found == trades_.end()) return {PayStep::kUnknown, std::nullopt, ""};
  Trade& trade = found->second;
  // Paid is tested before closed and expired, so paying again after time_expire still returns the
  // notification. The fee passed then has no effect: a trade paid with 100 stays at 100.
  if (!trade.paid) {
    if (trade.closed) return {PayStep::kClosed, std::nullopt, ""};
    // Both stamps are 14 digits of China time: their order is the order of the texts.
    if (!late && !trade.time_expire.empty() && ChinaStamp() > trade.time_expire) {
      // The comparison is strict, so an order can still be paid during the very second of its
      // time_expire.
      return {PayStep::kExpired, std::nullopt, trade.time_expire};
    }
    MarkPaid(trade, fee);
  }
  return {PayStep::kPaid, PaymentOf(trade_no, trade), ""};
}

std::string PayService::QueryOrder(const PayFields& query) const {
  std::string appid = Field(query, "appid");
  std::string trade_no = Field(query, "out_trade_no");
  // A copy taken under the lock, so the answer can be built after it is released. A trade of
  // another appid is left out and is then answered by its number, like one never placed.
  std::optional<Trade> placed;
  {
    std::lock_guard lock(mutex_);
    auto found = trades_.find(trade_no);
    if (found != trades_.end() && found->second.appid == appid) placed = found->second;
  }
  PayFields answer;
  if (placed && placed->paid) {
    answer = V2Notification(trade_no, *placed);
  } else if (!placed && (Holds(trade_no, "PAID") || Holds(trade_no, "FORGE"))) {
    // Nothing is recorded for such a number, so each query invents a new transaction id. This test
    // precedes the one for NOTPAY, so a number holding both words counts as paid.
    answer = {{"out_trade_no", trade_no},
              {"result_code", "SUCCESS"},
              {"trade_type", "JSAPI"},
              {"transaction_id", MakeTransactionId()}};
  } else if (placed && placed->closed) {
    answer = {{"out_trade_no", trade_no},
              {"result_code", "SUCCESS"},
              {"trade_state", "CLOSED"},
              {"trade_state_desc", "order closed"}};
  } else if (placed || Holds(trade_no, "NOTPAY")) {
    answer = {{"out_trade_no", trade_no},
              {"result_code", "SUCCESS"},
              {"trade_state", "NOTPAY"},
              {"trade_state_desc", "order not paid"}};
  } else {
    answer = {{"result_code", "FAIL"},
              {"err_code", "ORDERNOTEXIST"},
              {"err_code_des", "order does not exist"}};
  }
  // transaction_id serves as the mark of a paid answer: both paid branches above set it and the
  // others do not.
  if (answer.count("transaction_id") != 0) {
    answer["trade_state"] = "SUCCESS";
    answer["trade_state_desc"] = "payment succeeded";
  }
  // Must follow the block above, whose SUCCESS it overwrites. One refund is enough, even a partial
  // one.
  if (placed && placed->paid && !placed->refund_nos.empty()) {
    answer["trade_state"] = "REFUND";
    answer["trade_state_desc"] = "order refunded";
  }
  return SignedAnswer(answer, appid, trade_no);
}

std::string PayService::CloseOrder(const PayFields& close) {
  std::string appid = Field(close, "appid");
  std::string trade_no = Field(close, "out_trade_no");
  PayFields answer = {{"result_code", "FAIL"}};
  {
    std::lock_guard lock(mutex_);
    auto found = trades_.find(trade_no);
    if (found == trades_.end() || found->second.appid != appid) {
      answer["err_code"] = "ORDERNOTEXIST";
      answer["err_code_des"] = "order does not exist";
    } else if (found->second.paid) {
      answer["err_code"] = "ORDERPAID";
      answer["err_code_des"] = "order paid";
    } else if (found->second.closed) {
      answer["err_code"] = "ORDERCLOSED";
      answer["err_code_des"] = "order closed";
    } else {
      // Final: PlaceOrder turns a closed trade away before it would reset it, and Pay answers
      // kClosed. The new answer replaces the whole map, so the FAIL set at the start does not
      // remain.
      found->second.closed = true;
      answer = {{"result_code", "SUCCESS"}, {"result_msg", "OK"}};
    }
  }
  return SignedAnswer(answer, appid, trade_no);
}

}  // namespace ludora::fake

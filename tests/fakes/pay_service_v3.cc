// The fake WeChat Pay's API v3: the same trades as v2 (pay_service.cc), read and answered
// as JSON, every answer signed in the Wechatpay-* headers by the key its trade's markers
// ask for, and refusals as WeChat Pay's {"code","message"} with the HTTP status v3 gives
// them. A request is read only once its Authorization checks out.
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "fake_random.h"
#include "pay_service.h"

namespace ludora::fake {
namespace {

using Json = nlohmann::json;

// Gives "" both for a missing member and for one that is no string, so callers refuse either with
// a single empty() test: an out_trade_no sent as the number 12 counts as absent.
std::string Text(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// Returns a reference into object, which must outlive it, or to a static empty object when the
// member is missing or is no object. That lets lookups be chained: with no payer,
// Text(Member(order, "payer"), "openid") is simply "".
const Json& Member(const Json& object, const char* name) {
  static const Json kNone = Json::object();
  const auto found = object.find(name);
  return found != object.end() && found->is_object() ? *found : kNone;
}

// An integer member, as v3 writes amounts; nothing for a string or a fraction.
std::optional<long long> Integer(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<long long>();
}

// fen stays 0 when from_chars finds no digits, so an amount not yet set reads as 0 instead of
// failing.
long long Fen(const std::string& digits) {
  long long fen = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), fen);
  return fen;
}

// An RFC 3339 time as the China-time stamp the pay step compares (yyyyMMddHHmmss).
std::optional<std::string> ChinaStampOf(const std::string& time) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, zone_hour = 0, zone_minute = 0;
  char sign = 0;
  int read = 0;
  // Nine conversions must succeed, and %n, which sscanf does not count, must land on the end of
  // the text. So "2024-05-01T08:30:00+08:00" passes, while the same time ending in Z, or with
  // anything after the offset, is refused.
  if (std::sscanf(time.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d%n", &year, &month, &day, &hour,
                  &minute, &second, &sign, &zone_hour, &zone_minute, &read) != 9 ||
      static_cast<std::size_t>(read) != time.size() || (sign != '+' && sign != '-')) {
    return std::nullopt;
  }
  // tm counts years from 1900 and months from 0, hence the two subtractions.
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  const int offset = (sign == '+' ? 1 : -1) * (zone_hour * 3600 + zone_minute * 60);
  // timegm takes the fields as UTC, so subtracting the offset gives the true instant, and the
  // eight hours added make gmtime_r print China's clock whatever the host's time zone. For example
  // 2024-05-01T00:30:00+00:00 becomes 20240501083000.
  const std::time_t china = timegm(&fields) - offset + 8 * 3600;
  std::tm out{};
  gmtime_r(&china, &out);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &out);
  return stamp;
}

bool Holds(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

}  // namespace

// text is searched for markers to choose the key and is not sent. The signature covers body byte
// for byte, so body must be final here: dumping or editing it again afterwards would break the
// check.
V3Reply PayService::SignedV3(int status, const std::string& body, const std::string& text) const {
  return V3Reply{status, body, v3_->SignatureHeaders(v3_->SignerFor(text), body)};
}

// Errors are signed like any other answer, and text lets a trade's markers choose the key for them
// too.
V3Reply PayService::V3Error(int status, const std::string& code, const std::string& message,
                            const std::string& text) const {
  return SignedV3(status, Json{{"code", code}, {"message", message}}.dump(), text);
}

// Returns nothing when the request may go on. A refusal carries no Wechatpay-* headers at all,
// unlike the answers made by SignedV3. target and body must be the bytes the merchant signed, not
// a parsed and rewritten form.
std::optional<V3Reply> PayService::V3Refusal(const std::string& authorization,
                                             const std::string& method, const std::string& target,
                                             const std::string& body) const {
  const std::string why =
      v3_->AuthorizationRefusal(authorization, method, target, body, merchant_id_);
  if (why.empty()) return std::nullopt;
  return V3Reply{401, Json{{"code", "SIGN_ERROR"}, {"message", why}}.dump(), {}};
}

// Takes no lock itself; QueryOrderV3 hands it a copy of the trade, so the fields agree with each
// other.
std::string PayService::TransactionJson(const std::string& trade_no, const Trade& trade) const {
  Json transaction = {{"appid", trade.appid},
                      {"mchid", merchant_id_},
                      {"out_trade_no", trade_no},
                      {"trade_type", "JSAPI"}};
  // paid is looked at before closed, and a single entry in refund_nos is enough for REFUND, even
  // when only part of the fee went back.
  const std::string state = trade.paid ? (trade.refund_nos.empty() ? "SUCCESS" : "REFUND")
                            : trade.closed ? "CLOSED"
                                           : "NOTPAY";
  transaction["trade_state"] = state;
  transaction["trade_state_desc"] = state == "SUCCESS" ? "payment succeeded" : "not paid";
  transaction["payer"] = {{"openid", trade.openid}};
  const long long total = Fen(trade.paid ? trade.paid_fee : trade.total_fee);
  transaction["amount"] = {{"total", total}, {"currency", "CNY"}};
  // An unpaid trade has no transaction id, bank or success time to report, so these members are
  // left out rather than sent empty.
  if (trade.paid) {
    transaction["transaction_id"] = trade.transaction_id;
    transaction["bank_type"] = "CMC";
    transaction["success_time"] = ChinaRfc3339(trade.paid_at);
    transaction["amount"]["payer_total"] = total;
    transaction["amount"]["payer_currency"] = "CNY";
  }
  return transaction.dump();
}

// Checks everything that needs no stored trade first, then stores the order under the lock. An
// unpaid order may be placed again and is replaced; a paid one is left untouched and still gets a
// prepay_id; a closed one is refused. *payment is set only when this very call marks the trade
// paid.
V3Reply PayService::PlaceOrderV3(const std::string& body, std::optional<Payment>* payment) {
  // With exceptions off, broken JSON comes back as a discarded value, which is no object, so the
  // next line refuses it along with arrays and bare values.
  const Json order = Json::parse(body, nullptr, false);
  if (!order.is_object()) return V3Error(400, "PARAM_ERROR", "the body is no JSON object");
  const std::string appid = Text(order, "appid");
  const std::string trade_no = Text(order, "out_trade_no");
  const std::string openid = Text(Member(order, "payer"), "openid");
  const std::string notify_url = Text(order, "notify_url");
  const std::optional<long long> total = Integer(Member(order, "amount"), "total");
  if (app_ids_.count(appid) == 0) return V3Error(400, "APPID_MCHID_NOT_MATCH", "appid unknown");
  if (Text(order, "mchid") != merchant_id_) return V3Error(400, "PARAM_ERROR", "mchid differs");
  if (Text(order, "description").empty() || trade_no.empty() || openid.empty()) {
    return V3Error(400, "PARAM_ERROR", "description, out_trade_no and payer.openid are required");
  }
  if (!notify_url.starts_with("https://")) {
    return V3Error(400, "PARAM_ERROR", "notify_url must be an https URL");
  }
  // total is empty for "100" or 1.5 as well as for a missing amount, so all of these get the same
  // answer as 0 or -1.
  if (!total || *total <= 0) {
    return V3Error(400, "PARAM_ERROR", "amount.total must be an integer above 0");
  }
  std::string time_expire;
  // The member is optional, but once present it must parse: null or a number reads as "" through
  // Text and is refused, not ignored.
  if (order.contains("time_expire")) {
    const std::optional<std::string> stamp = ChinaStampOf(Text(order, "time_expire"));
    if (!stamp) return V3Error(400, "PARAM_ERROR", "time_expire must be RFC 3339");
    time_expire = *stamp;
  }
  // Answered before the lock, so a refused order leaves no entry in trades_.
  if (Holds(openid, "REFUSE")) {
    return V3Error(403, "NOAUTH", "merchant has no authority for this order", trade_no);
  }
  {
    std::lock_guard lock(mutex_);
    // Looking up a new trade number inserts it, which is why the checks on the request itself
    // stand above this line.
    Trade& trade = trades_[trade_no];
    if (trade.closed) return V3Error(400, "ORDER_CLOSED", "order closed", trade_no);
    if (!trade.paid) {
      // Starting from a fresh Trade keeps nothing of an earlier placing, such as its count of
      // refund failures.
      trade = Trade();
      trade.appid = appid;
      trade.openid = openid;
      trade.v3 = true;
      trade.total_fee = std::to_string(*total);
      trade.notify_url = notify_url;
      trade.time_expire = time_expire;
      // When payment is held, the trade stays unpaid and *payment is not touched. Otherwise
      // PaymentOf must come after MarkPaid, since it describes the trade as paid.
      if (!hold_payment_) {
        MarkPaid(trade, "");
        *payment = PaymentOf(trade_no, trade);
      }
    }
  }
  const std::string prepay_id = "wx" + ChinaStamp() + RandomText(20, "0123456789abcdef");
  // The space keeps a marker from forming across the end of the trade number and the start of the
  // openid.
  return SignedV3(200, Json{{"prepay_id", prepay_id}}.dump(), trade_no + " " + openid);
}

// Copies the trade under the lock and does the JSON and the RSA signing outside it. The two errors
// are signed by the trade number's markers alone, as no openid is known at that point.
V3Reply PayService::QueryOrderV3(const std::string& trade_no, const std::string& mchid) const {
  if (mchid != merchant_id_) return V3Error(400, "PARAM_ERROR", "mchid differs", trade_no);
  std::optional<Trade> placed;
  {
    std::lock_guard lock(mutex_);
    auto found = trades_.find(trade_no);
    if (found != trades_.end()) placed = found->second;
  }
  if (!placed) return V3Error(404, "ORDER_NOT_EXIST", "order does not exist", trade_no);
  return SignedV3(200, TransactionJson(trade_no, *placed), trade_no + " " + placed->openid);
}

// Closing a closed trade again succeeds with the same 204, while a paid one cannot be closed. The
// 204 has no body, yet it is signed, over the empty string.
V3Reply PayService::CloseOrderV3(const std::string& trade_no, const std::string& body) {
  const Json close = Json::parse(body, nullptr, false);
  if (!close.is_object() || Text(close, "mchid") != merchant_id_) {
    return V3Error(400, "PARAM_ERROR", "mchid differs", trade_no);
  }
  std::lock_guard lock(mutex_);
  auto found = trades_.find(trade_no);
  if (found == trades_.end()) return V3Error(404, "ORDER_NOT_EXIST", "order does not exist", trade_no);
  if (found->second.paid) return V3Error(400, "ORDERPAID", "order paid", trade_no);
  found->second.closed = true;
  return SignedV3(204, "", trade_no + " " + found->second.openid);
}

// Counts the query and says how the refund stands, so call it once per query and with mutex_ held.
// Unless the record has ended, the first call gives PROCESSING and the second and later ones give
// the outcome the trade's markers ask for; REFUNDCHANGE wins over REFUNDCLOSE.
std::string PayService::RefundStatusV3(RefundRecord& record, const Trade& trade) const {
  ++record.queries;
  if (record.queries == 1 && !record.ended) return "PROCESSING";
  const std::string status = Marked(record.trade_no, trade, "REFUNDCHANGE")  ? "ABNORMAL"
                             : Marked(record.trade_no, trade, "REFUNDCLOSE") ? "CLOSED"
                                                                             : "SUCCESS";
  // Set once, so every later query reports the same moment of success.
  if (status == "SUCCESS" && record.success_time.empty()) {
    record.success_time = ChinaRfc3339(std::time(nullptr));
  }
  return status;
}

// status is passed in rather than worked out here, because RefundStatusV3 counts each call as a
// query.
std::string PayService::RefundJson(const std::string& refund_no, const RefundRecord& record,
                                   const Trade& trade, const std::string& status) const {
  const long long refund = Fen(record.refund_fee);
  const long long total = Fen(trade.paid_fee);
  Json json = {{"refund_id", record.refund_id},
               {"out_refund_no", refund_no},
               {"transaction_id", trade.transaction_id},
               {"out_trade_no", record.trade_no},
               {"channel", "ORIGINAL"},
               {"user_received_account", "payer's balance"},
               {"create_time", ChinaRfc3339(trade.paid_at)},
               {"status", status},
               {"amount",
                {{"total", total},
                 {"refund", refund},
                 {"payer_total", total},
                 {"payer_refund", refund},
                 {"currency", "CNY"}}}};
  // RefundStatusV3 fills success_time as it returns SUCCESS, so it has to run before this does.
  if (status == "SUCCESS") json["success_time"] = record.success_time;
  return json.dump();
}

// Makes a refund, or answers a repeat of one from its record. *notice is set only for a new
// refund, when notifying is true and the request gave a notify_url.
V3Reply PayService::RefundV3(const std::string& body, bool notifying,
                             std::optional<Payment>* notice) {
  const Json request = Json::parse(body, nullptr, false);
  if (!request.is_object()) return V3Error(400, "PARAM_ERROR", "the body is no JSON object");
  const std::string trade_no = Text(request, "out_trade_no");
  const std::string refund_no = Text(request, "out_refund_no");
  const std::optional<long long> refund = Integer(Member(request, "amount"), "refund");
  const std::optional<long long> total = Integer(Member(request, "amount"), "total");
  if (refund_no.empty() || !refund || !total || *refund <= 0) {
    return V3Error(400, "PARAM_ERROR",
                   "out_refund_no, amount.refund and amount.total are required, in fen", trade_no);
  }
  // Held to the end, so that checking what is left of the fee and booking the refund are one step;
  // two requests at once could otherwise both pass the check.
  std::lock_guard lock(mutex_);
  auto found = trades_.find(trade_no);
  if (found == trades_.end()) {
    return V3Error(404, "RESOURCE_NOT_EXISTS", "order does not exist", trade_no);
  }
  Trade& trade = found->second;
  const std::string signer = trade_no + " " + trade.openid;
  // Repeats are settled before the checks on what is left: asking again for a full refund would
  // otherwise fail with NOT_ENOUGH.
  auto made = refunds_.find(refund_no);
  if (made != refunds_.end()) {
    if (made->second.trade_no != trade_no || made->second.refund_fee != std::to_string(*refund)) {
      return V3Error(400, "INVALID_REQUEST", "out_refund_no was used for another refund", signer);
    }
    // A repeat of a refund still in progress does not go through RefundStatusV3, so it does not
    // use up the one PROCESSING answer that QueryRefundV3 gives.
    const std::string status = made->second.ended ? RefundStatusV3(made->second, trade)
                                                  : "PROCESSING";
    return SignedV3(200, RefundJson(refund_no, made->second, trade, status), signer);
  }
  // A negative count fails every new refund, a positive one only the trade's first few. With 2,
  // refund_failures goes from 0 to 1 to 2 over two failed requests and the third goes on. Nothing
  // is booked on a failure, so the same out_refund_no can be used again.
  if (const int failures = RefundFailuresAsked(signer);
      failures != 0 && (failures < 0 || trade.refund_failures < failures)) {
    ++trade.refund_failures;
    return V3Error(500, "SYSTEM_ERROR", "system error: ask again with the same out_refund_no",
                   signer);
  }
  if (!trade.paid) return V3Error(400, "INVALID_REQUEST", "order not paid", signer);
  if (std::to_string(*total) != trade.paid_fee) {
    return V3Error(400, "PARAM_ERROR", "amount.total is not the fee paid", signer);
  }
  // total equals the fee paid by now. With 100 paid and 30 refunded, 70 passes and 71 does not.
  // Subtracting on the right avoids the overflow that adding a huge refund to trade.refunded could
  // cause.
  if (*refund > *total - trade.refunded) {
    return V3Error(403, "NOT_ENOUGH", "the refund exceeds what is left of the fee paid", signer);
  }
  // This inserts the record, so it comes after the last refusal; a record left by a refused
  // request would be taken for a repeat.
  RefundRecord& record = refunds_[refund_no];
  record.trade_no = trade_no;
  record.refund_id = "50" + RandomText(27, "0123456789");
  record.refund_fee = std::to_string(*refund);
  record.notify_url = Text(request, "notify_url");
  trade.refunded += *refund;
  trade.refund_nos.push_back(refund_no);
  // Built before the ending is decided below, so the answer says PROCESSING even when the notice
  // already holds the outcome.
  const V3Reply reply = SignedV3(200, RefundJson(refund_no, record, trade, "PROCESSING"), signer);
  if (notifying && !record.notify_url.empty()) {
    // How it ends, told at once: later queries say the same.
    record.ended = true;
    // ended is already true here, which makes this first call skip PROCESSING and give the final
    // status.
    const std::string status = RefundStatusV3(record, trade);
    // The notice carries the same members as a query's answer, except that status is renamed
    // refund_status and mchid is added.
    Json resource = Json::parse(RefundJson(refund_no, record, trade, status));
    resource["mchid"] = merchant_id_;
    resource["refund_status"] = status;
    resource.erase("status");
    Json notification = {{"id", "EV-" + RandomText(20, "0123456789")},
                         {"create_time", ChinaRfc3339(std::time(nullptr))},
                         {"resource_type", "encrypt-resource"},
                         {"event_type", "REFUND." + status},
                         {"summary", "refund " + status}};
    // SealedResource returns JSON text; parsing it nests the resource as an object instead of a
    // quoted string.
    notification["resource"] =
        Json::parse(v3_->SealedResource("refund", resource.dump(), "refund"));
    // Only filled in here and handed to the caller, so nothing is delivered under the lock.
    // total_fee holds the refunded amount, not the order's.
    Payment told;
    told.notify_url = record.notify_url;
    told.trade_no = trade_no;
    told.total_fee = record.refund_fee;
    told.transaction_id = trade.transaction_id;
    told.v3 = true;
    told.v3_body = notification.dump();
    // Signs the very string stored in v3_body, which must be sent unchanged.
    told.v3_headers = v3_->SignatureHeaders(v3_->SignerFor(signer), told.v3_body);
    *notice = std::move(told);
  }
  return reply;
}

// Each call counts as one query of the refund, so asking twice moves an unfinished one past
// PROCESSING.
V3Reply PayService::QueryRefundV3(const std::string& refund_no) {
  std::lock_guard lock(mutex_);
  auto made = refunds_.find(refund_no);
  if (made == refunds_.end()) {
    return V3Error(404, "RESOURCE_NOT_EXISTS", "refund does not exist", refund_no);
  }
  // RefundV3 makes a record only for a trade it has found; at() would throw if that trade were
  // ever erased while its refund remained.
  const Trade& trade = trades_.at(made->second.trade_no);
  const std::string status = RefundStatusV3(made->second, trade);
  return SignedV3(200, RefundJson(refund_no, made->second, trade, status),
                  made->second.trade_no + " " + trade.openid);
}

// Without a platform key the list is empty and the marker has no effect: SignerFor falls back to
// the default signer.
V3Reply PayService::CertificatesV3() const {
  // Signed by a certificate it hands out, as WeChat Pay signs it, so that a merchant who
  // has none yet can check it once they are open.
  return SignedV3(200, v3_->CertificatesBody(), "SIGNPLATFORM");
}

}  // namespace ludora::fake

// API v3's order calls. Bodies are built with nlohmann-json, in the order WeChat Pay's
// documentation lists their members; the signature covers the very bytes sent, so the
// order is for people reading a log, not for WeChat Pay.
#include "wechat/pay_v3_orders.h"

#include <nlohmann/json.hpp>

#include "wechat/pay_v3_call.h"
#include "wechat/pay_v3_resources.h"

namespace ludora {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kDescription = "enroll";
constexpr const char* kCurrency = "CNY";

// A fee in fen as a JSON integer: 1 to 12 digits, no leading zero, above 0.
std::optional<long long> FenAbove0(const std::string& text) {
  // The limit of 12 digits keeps std::stoll below from overflowing, as 999999999999 fits a long
  // long easily. "1500" gives 1500, while "0", "015", "15.00" and "-5" give nothing.
  if (text.empty() || text.size() > 12 || text[0] == '0' ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoll(text);
}

// The number is percent-encoded so that a character such as "/" or "?" in it cannot change which
// path is called. The query and the close both append to this path.
std::string OrderPath(const std::string& out_trade_no) {
  return "/v3/pay/transactions/out-trade-no/" + PercentEncoded(out_trade_no);
}

bool IsOneOf(const std::string& code, std::initializer_list<const char*> codes) {
  for (const char* one : codes) {
    if (code == one) return true;
  }
  return false;
}

}  // namespace

std::string V3NotifyUrl(const PayConfig& pay) {
  return "https://" + pay.notify_host + pay.notify_path_v3;
}

std::string V3OrderBody(const PayConfig& pay, const V3Order& order) {
  const std::optional<long long> total = FenAbove0(order.total_fee);
  // Rfc3339OfChinaStamp gives "" for an empty stamp as well as for an unreadable one. The next
  // test tells them apart: an empty stamp merely leaves time_expire out, an unreadable one stops
  // the order.
  const std::string time_expire = Rfc3339OfChinaStamp(order.time_expire);
  if (!total || (!order.time_expire.empty() && time_expire.empty())) return "";
  Json body = {{"appid", order.app_id},
               {"mchid", pay.merchant_id},
               {"description", kDescription},
               {"out_trade_no", order.out_trade_no}};
  if (!time_expire.empty()) body["time_expire"] = time_expire;
  body["notify_url"] = V3NotifyUrl(pay);
  // total goes in as a long long, not as the form's text, so a fee of "1500" is written as the
  // number 1500 without quotes.
  body["amount"] = {{"total", *total}, {"currency", kCurrency}};
  body["payer"] = {{"openid", order.openid}};
  // Invalid UTF-8 in a value is replaced rather than thrown on: WeChat Pay then refuses
  // the order instead of the server ending the request without an answer.
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Builds the body, sends it through CallPayV3 and takes prepay_id from the answer. Callers tell
// success by a prepay_id that is not empty; on each other way out problem is set.
V3PlacedOrder PlaceJsapiOrderV3(const PayConfig& pay, const TlsConfig& tls, const PayV3Keys& keys,
                                const V3Order& order) {
  V3PlacedOrder placed;
  V3Request request;
  request.method = HttpsMethod::kPost;
  request.path = "/v3/pay/transactions/jsapi";
  request.body = V3OrderBody(pay, order);
  request.resend = Resend::kNever;
  if (request.body.empty()) {
    placed.problem = "no order placed: the fee \"" + order.total_fee +
                     "\" is no whole number of fen above 0, as API v3 takes it";
    return placed;
  }
  const V3Answer answer = CallPayV3(pay, tls, keys, request);
  // These three are filled in before the answer is judged, so a refused or broken call still hands
  // its transfer code and body to the caller.
  placed.sent = true;
  placed.transfer = answer.transfer;
  placed.answer = answer.body;
  if (answer.kind != V3Answer::kAnswered) {
    placed.problem = request.path + " refused: " + answer.problem;
    return placed;
  }
  // Bad JSON, a missing prepay_id, one that is no string and an empty one all leave
  // placed.prepay_id empty, and the single test below reports them.
  const Json read = Json::parse(answer.body, nullptr, false);
  if (read.is_object() && read.contains("prepay_id") && read["prepay_id"].is_string()) {
    placed.prepay_id = read["prepay_id"].get<std::string>();
  }
  if (placed.prepay_id.empty()) placed.problem = request.path + ": the answer has no prepay_id";
  return placed;
}

// Each of the four lines ends in a newline, the last one too, and the prepay id carries its
// "prepay_id=" prefix. The mini-program has to pass on the same time stamp, nonce and prepay id
// that were signed here, because a single different byte makes the signature fail.
std::string V3PayMessage(const std::string& app_id, const std::string& time_stamp,
                         const std::string& nonce_str, const std::string& prepay_id) {
  return app_id + "\n" + time_stamp + "\n" + nonce_str + "\nprepay_id=" + prepay_id + "\n";
}

std::string V3PaySign(const PayV3Keys& keys, const std::string& app_id,
                      const std::string& time_stamp, const std::string& nonce_str,
                      const std::string& prepay_id) {
  return keys.Sign(V3PayMessage(app_id, time_stamp, nonce_str, prepay_id));
}

// Asks for the trade by the merchant's own number, makes sure the answer is about that trade, and
// leaves the reading of its state to ReadTradeState. On the failures found here problem is set and
// state.state keeps its initial value.
OrderState QueryOrderStateV3(const PayConfig& pay, const TlsConfig& tls, const PayV3Keys& keys,
                             const std::string& app_id, const std::string& out_trade_no) {
  OrderState state;
  V3Request request;
  request.path = OrderPath(out_trade_no) + "?mchid=" + PercentEncoded(pay.merchant_id);
  request.resend = Resend::kOnceOnFreshConnection;
  const V3Answer answer = CallPayV3(pay, tls, keys, request);
  // This has to come before the general test for kAnswered: a trade WeChat Pay does not know also
  // arrives as kRefused, and would otherwise be reported as a failed query.
  if (answer.kind == V3Answer::kRefused &&
      IsOneOf(answer.code, {"ORDER_NOT_EXIST", "ORDERNOTEXIST"})) {
    state.state = OrderState::kNotFound;
    return state;
  }
  if (answer.kind != V3Answer::kAnswered) {
    state.problem = answer.problem;
    return state;
  }
  const std::optional<V3Transaction> trade = ReadV3Transaction(answer.body);
  if (!trade) {
    state.problem = "the answer is no JSON object";
    return state;
  }
  // An answer about some other trade, app or merchant says nothing about this one.
  if (trade->out_trade_no != out_trade_no || trade->appid != app_id ||
      trade->mchid != pay.merchant_id) {
    state.problem = "the answer is about another trade, app or merchant";
    return state;
  }
  // PaidOrderOf brings the trade into the form ReadTradeState takes, with the success time turned
  // from RFC 3339 into a China-time stamp.
  ReadTradeState(trade->trade_state, PaidOrderOf(*trade), &state);
  return state;
}

// Only the kind and code of the answer decide the result; its body is not read.
OrderClose CloseOrderV3(const PayConfig& pay, const TlsConfig& tls, const PayV3Keys& keys,
                        const std::string& out_trade_no) {
  OrderClose close;
  V3Request request;
  request.method = HttpsMethod::kPost;
  request.path = OrderPath(out_trade_no) + "/close";
  request.body = Json{{"mchid", pay.merchant_id}}.dump();
  request.resend = Resend::kOnceOnFreshConnection;
  const V3Answer answer = CallPayV3(pay, tls, keys, request);
  // An order that was closed already counts as closed, so closing the same order again, or a
  // resend after a lost answer, gives the same result as the first close.
  if (answer.kind == V3Answer::kAnswered ||
      (answer.kind == V3Answer::kRefused && answer.code == "ORDER_CLOSED")) {
    close.result = OrderClose::kClosed;
  } else if (answer.kind == V3Answer::kRefused &&
             IsOneOf(answer.code, {"ORDERPAID", "ORDER_PAID"})) {
    close.result = OrderClose::kPaid;
  } else {
    close.problem = answer.problem;
  }
  return close;
}

// Sends the refund and checks that the answer names it. The caller's out_refund_no is what makes
// the resend allowed below harmless: a second request under the same number does not refund twice.
RefundResult RequestRefundV3(const PayConfig& pay, const TlsConfig& tls, const PayV3Keys& keys,
                             const RefundRequest& refund) {
  RefundResult result;
  V3Request request;
  request.method = HttpsMethod::kPost;
  request.path = "/v3/refund/domestic/refunds";
  request.body = Json{{"out_trade_no", refund.out_trade_no},
                      {"out_refund_no", refund.out_refund_no},
                      {"notify_url", V3NotifyUrl(pay)},
                      {"amount",
                       {{"refund", refund.refund_fee},
                        {"total", refund.total_fee},
                        {"currency", kCurrency}}}}
                     .dump(-1, ' ', false, Json::error_handler_t::replace);
  request.resend = Resend::kOnceOnFreshConnection;
  const V3Answer answer = CallPayV3(pay, tls, keys, request);
  // Only a refusal sets kRefused and an err_code. When the call ends in another way without an
  // answer, outcome keeps its initial value and only detail is filled in, so the caller is not
  // told that WeChat Pay said no.
  if (answer.kind == V3Answer::kRefused) {
    result.outcome = RefundResult::kRefused;
    result.err_code = answer.code;
    result.detail = answer.problem;
    return result;
  }
  if (answer.kind != V3Answer::kAnswered) {
    result.detail = answer.problem;
    return result;
  }
  const std::optional<V3Refund> made = ReadV3Refund(answer.body);
  // The refund number must match, and an answer lacking it reads as "" and fails here. The trade
  // number is compared only when the answer carries one.
  if (!made || made->out_refund_no != refund.out_refund_no ||
      (!made->out_trade_no.empty() && made->out_trade_no != refund.out_trade_no)) {
    result.detail = "the answer is about another trade or refund";
    return result;
  }
  result.outcome = RefundResult::kAccepted;
  result.refund_id = made->refund_id;
  return result;
}

// Looks the refund up by the merchant's refund number and maps WeChat Pay's status word to a
// RefundState status.
RefundState QueryRefundV3(const PayConfig& pay, const TlsConfig& tls, const PayV3Keys& keys,
                          const std::string& out_refund_no) {
  RefundState state;
  V3Request request;
  request.path = "/v3/refund/domestic/refunds/" + PercentEncoded(out_refund_no);
  request.resend = Resend::kOnceOnFreshConnection;
  const V3Answer answer = CallPayV3(pay, tls, keys, request);
  // Tested ahead of the general failure below, because an unknown refund number comes back as a
  // refusal as well.
  if (answer.kind == V3Answer::kRefused && answer.code == "RESOURCE_NOT_EXISTS") {
    state.status = RefundState::kNotFound;
    return state;
  }
  if (answer.kind != V3Answer::kAnswered) {
    state.problem = answer.problem;
    return state;
  }
  const std::optional<V3Refund> refund = ReadV3Refund(answer.body);
  if (!refund || refund->out_refund_no != out_refund_no) {
    state.problem = "the answer does not name refund " + out_refund_no;
    return state;
  }
  // Copied before the status is mapped, so that a status word unknown to the chain below still
  // reaches the caller as it came, next to the problem.
  state.refund_status = refund->status;
  state.refund_fee = refund->refund;
  state.success_time = refund->success_time;
  if (refund->status == "SUCCESS") {
    state.status = RefundState::kSuccess;
  } else if (refund->status == "PROCESSING") {
    state.status = RefundState::kProcessing;
  } else if (refund->status == "ABNORMAL") {
    state.status = RefundState::kChange;
  } else if (refund->status == "CLOSED") {
    state.status = RefundState::kClosed;
  } else {
    state.problem = "unknown refund status \"" + refund->status + "\"";
  }
  return state;
}

}  // namespace ludora

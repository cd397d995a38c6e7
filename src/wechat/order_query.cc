// The order query. Its answer decides whether enrollments are marked paid, so an answer
// counts only when WeChat Pay's own signature over it is right.
#include "wechat/order_query.h"

#include <vector>

#include "wechat/pay_random.h"
#include "wechat/pay_transport.h"
#include "wechat/pay_xml.h"

namespace ludora {
namespace {

bool FieldIs(const PayFieldMap& fields, std::string_view name, std::string_view value) {
  const auto field = fields.find(name);
  return field != fields.end() && field->second == value;
}

std::string Field(const PayFieldMap& fields, std::string_view name) {
  const auto field = fields.find(name);
  return field == fields.end() ? std::string() : field->second;
}

}  // namespace

std::optional<PaidOrder> QueryPaidOrder(const PayConfig& pay, const TlsConfig& tls,
                                        const std::string& app_id,
                                        const std::string& out_trade_no) {
  const std::string nonce = MakeNonce();
  if (nonce.empty()) return std::nullopt;
  PayFieldMap request = {
      {"appid", app_id},
      {"mch_id", pay.merchant_id},
      {"nonce_str", nonce},
      {"out_trade_no", out_trade_no},
  };
  request["sign"] = PayFieldsSignature(request, pay.merchant_key);
  std::vector<PayField> fields;
  for (const auto& [name, value] : request) fields.push_back({name, value});

  const PayTransfer transfer = PostPayXml(pay, tls, "/pay/orderquery", PayXml(fields),
                                           Resend::kOnceOnFreshConnection);
  if (transfer.code != CURLE_OK) return std::nullopt;
  const std::optional<PayFieldMap> answer = ParsePayXml(transfer.answer);
  if (!answer || !FieldIs(*answer, "return_code", "SUCCESS") ||
      !FieldIs(*answer, "result_code", "SUCCESS") ||
      !FieldIs(*answer, "trade_state", "SUCCESS") ||
      !PayAnswerSigned(*answer, pay.merchant_key)) {
    return std::nullopt;
  }
  // An answer about some other trade or app says nothing about this one.
  const std::string answered_trade = Field(*answer, "out_trade_no");
  const std::string answered_app = Field(*answer, "appid");
  if ((!answered_trade.empty() && answered_trade != out_trade_no) ||
      (!answered_app.empty() && answered_app != app_id)) {
    return std::nullopt;
  }
  return PaidOrder{out_trade_no, app_id, Field(*answer, "total_fee"),
                   Field(*answer, "transaction_id"), Field(*answer, "time_end")};
}

}  // namespace ludora

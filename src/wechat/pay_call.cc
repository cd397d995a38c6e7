// A signed call to WeChat Pay. An answer is believed only under the merchant key: a
// forged "SUCCESS" would mark a trade paid, closed or refunded that is none of these.
#include "wechat/pay_call.h"

#include <optional>
#include <utility>
#include <vector>

#include "wechat/pay_random.h"

namespace ludora {

std::string PayAnswer::Field(std::string_view name) const {
  const auto field = fields.find(name);
  return field == fields.end() ? std::string() : field->second;
}

bool PayAnswer::AgreesOn(std::string_view name, std::string_view value) const {
  const auto field = fields.find(name);
  return field == fields.end() || field->second == value;
}

// An answer that was not accepted has its reason in problem already. With err_code NOTENOUGH and
// no description, the text is "err_code NOTENOUGH", without a colon.
std::string PayAnswer::Refusal() const {
  if (kind != kAnswered) return problem;
  std::string refusal = "err_code " + Field("err_code");
  const std::string description = Field("err_code_des");
  return description.empty() ? refusal : refusal + ": " + description;
}

PayAnswer CallPay(const PayConfig& pay, const TlsConfig& tls, std::string_view path,
                  PayFieldMap fields, Resend resend, PayCertificate certificate) {
  PayAnswer answer;
  const std::string nonce = MakeNonce();
  if (nonce.empty()) {
    answer.problem = "no random nonce";
    return answer;
  }
  // Kept for the comparison with the answer below. Indexing adds a missing appid as an empty
  // field, which the request then carries unsigned.
  const std::string app_id = fields["appid"];
  fields["mch_id"] = pay.merchant_id;
  fields["nonce_str"] = nonce;
  // Comes after mch_id and nonce_str because the signature must cover them; a field changed after
  // this line would invalidate it.
  fields["sign"] = PayFieldsSignature(fields, pay.merchant_key);
  std::vector<PayField> request;
  for (const auto& [name, value] : fields) request.push_back({name, value});

  const PayTransfer transfer =
      PostPayXml(pay, tls, path, PayXml(request), resend, certificate);
  if (transfer.code != CURLE_OK) {
    answer.problem = "no answer (curl " + std::to_string(static_cast<int>(transfer.code)) + ")";
    return answer;
  }
  std::optional<PayFieldMap> parsed = ParsePayXml(transfer.answer);
  if (!parsed) {
    answer.problem = "the answer is no pay document";
    return answer;
  }
  answer.fields = std::move(*parsed);
  const bool succeeded = answer.Field("return_code") == "SUCCESS";
  const bool signed_right = PayAnswerSigned(answer.fields, pay.merchant_key);
  // A claimed success needs a right signature; a failure may lack one, but a sign it carries must
  // match. FAIL without sign passes, while SUCCESS without sign ends as kNone.
  if ((succeeded || answer.fields.count("sign") != 0) && !signed_right) {
    // Emptied so that no caller can read values that failed the check; kind is still kNone.
    answer.fields.clear();
    answer.problem = "the answer's signature does not check out with the merchant key";
    return answer;
  }
  if (!answer.AgreesOn("appid", app_id) || !answer.AgreesOn("mch_id", pay.merchant_id)) {
    answer.fields.clear();
    answer.problem = "the answer is about another app or merchant";
    return answer;
  }
  if (!succeeded) {
    answer.kind = PayAnswer::kTurnedAway;
    answer.problem = "turned away: " + answer.Field("return_msg");
    return answer;
  }
  // Answered does not mean granted: result_code may still be FAIL, so callers must look at it.
  answer.kind = PayAnswer::kAnswered;
  return answer;
}

}  // namespace ludora

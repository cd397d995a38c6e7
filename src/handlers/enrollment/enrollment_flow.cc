// The enrollment flow: check the form, trade the code for the openid, place the order,
// store the row, and only then hand out the payment parameters.
#include "handlers/enrollment/enrollment_flow.h"

#include <variant>

#include "data/json.h"
#include "handlers/enrollment/enrollment_form.h"
#include "handlers/enrollment/enrollment_record.h"
#include "handlers/tip_reply.h"
#include "server/reply.h"
#include "wechat/openid_fetch.h"

namespace ludora {
namespace {

Outcome Answer(Request& request, const std::string& body) {
  SendReply(request.reply, body, ReplyDateNow());
  return Outcome::kReplied;
}

}  // namespace

std::string PayReplyBody(const PaymentParameters& payment) {
  return JsonObject()
      .Add("tip", "ok")
      .Add("timeStamp", payment.time_stamp)
      .Add("nonceStr", payment.nonce_str)
      .Add("package", payment.prepay_id)
      .Add("signType", "MD5")
      .Add("paysign", payment.paysign)
      .Add("TradeNo", payment.out_trade_no)
      .Finish();
}

Outcome ServeEnrollment(Request& request, const MiniProgramApp& app) {
  FormReading reading = ReadEnrollmentForm(request.target);
  if (std::holds_alternative<FormMissingKey>(reading)) return Outcome::kGaveUp;
  if (const FormRefusal* refusal = std::get_if<FormRefusal>(&reading)) {
    return ReplyTip(request, refusal->word);
  }
  const EnrollmentForm& form = std::get<EnrollmentForm>(reading);

  const Config& config = request.config;
  const std::string openid = FetchOpenid(config, app, form.code);
  const PaymentParameters payment = PlaceUnifiedOrder(config, app.id, openid, form.fee);
  if (payment.prepay_id.empty()) return ReplyTip(request, "errorpay");

  if (!StoreEnrollment(request.databases, form, openid, payment.out_trade_no)) {
    return ReplyTip(request, "error");
  }
  return Answer(request, PayReplyBody(payment));
}

}  // namespace ludora

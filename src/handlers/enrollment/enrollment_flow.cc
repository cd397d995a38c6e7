// The enrollment flow: check the form and the fee, trade the code for the openid, place
// the order, store the rows, and only then hand out the payment parameters.
#include "handlers/enrollment/enrollment_flow.h"

#include <variant>

#include "base/json.h"
#include "handlers/enrollment/enrollment_form.h"
#include "handlers/enrollment/enrollment_record.h"
#include "handlers/enrollment/fee_check.h"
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

Outcome ServeEnrollment(Request& request, const HandlerContext& context, const MiniProgramApp& app,
                        const char* catalogue) {
  FormReading reading = ReadEnrollmentForm(request.target);
  if (std::holds_alternative<FormMissingKey>(reading)) return Outcome::kGaveUp;
  if (const FormRefusal* refusal = std::get_if<FormRefusal>(&reading)) {
    return ReplyTip(request, refusal->word);
  }
  const EnrollmentForm& form = std::get<EnrollmentForm>(reading);
  // A value the database would refuse (broken UTF-8, too long for its column) would
  // leave WeChat with an order and the participant with no enrollment.
  if (!FormFitsColumns(form)) return ReplyTip(request, "error");

  const std::string fee_refusal = FeeRefusal(context.pay, context.databases, catalogue, form);
  if (!fee_refusal.empty()) return ReplyTip(request, fee_refusal);

  // An order for nobody would be paid by whoever holds its parameters, and its row would
  // be found by every later failed login.
  const std::string openid = FetchOpenid(context.wechat, context.tls, app, form.code);
  if (openid.empty()) return ReplyTip(request, "errorlogin");

  const PaymentParameters payment =
      PlaceUnifiedOrder(context.pay, context.tls, app.id, openid, form.fee);
  if (payment.prepay_id.empty()) return ReplyTip(request, "errorpay");

  if (!StoreEnrollment(context.databases, form, openid, app.id, payment.out_trade_no)) {
    context.log.LogFailure(
        "支付错误", "报名：",
        "enrollment not stored after its order was placed, out_trade_no " + payment.out_trade_no);
    return ReplyTip(request, "error");
  }
  return Answer(request, PayReplyBody(payment));
}

}  // namespace ludora

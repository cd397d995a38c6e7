// The enrollment flow: check the form, the fee, the ID card's earlier entry and the
// group's places, trade the code for the openid, store the rows with the places they
// take, place the order, and only then hand out the payment parameters. An order that
// fails gives the places back at once.
#include "handlers/enrollment/enrollment_flow.h"

#include <ctime>
#include <optional>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "handlers/enrollment/enrollment_form.h"
#include "handlers/enrollment/enrollment_record.h"
#include "handlers/enrollment/fee_check.h"
#include "handlers/enrollment/idcard_entry.h"
#include "handlers/tip_reply.h"
#include "metrics/process_metrics.h"
#include "server/reply.h"
#include "wechat/openid_fetch.h"
#include "wechat/pay_random.h"

namespace ludora {
namespace {

Outcome Answer(Request& request, const std::string& body) {
  SendReply(request.reply, body, ReplyDateNow());
  return Outcome::kReplied;
}

// The answer to a group that takes no one more, or none of that name; nothing otherwise.
const char* PlaceRefusal(PlaceVerdict verdict) {
  switch (verdict) {
    case PlaceVerdict::kFull: return "errorfull";
    case PlaceVerdict::kNoSuchGroup: return "errorgroup";
    case PlaceVerdict::kDatabaseFailed: return "error";
    case PlaceVerdict::kNoLimit:
    case PlaceVerdict::kFree: break;
  }
  return nullptr;
}

Outcome RefusePlaces(Request& request, const char* refusal) {
  if (std::string_view(refusal) == "errorfull") {
    Metrics().enrollments_refused[ProcessMetrics::kFull].Add();
  }
  return ReplyTip(request, refusal);
}

Outcome RefuseRepeat(Request& request) {
  Metrics().enrollments_refused[ProcessMetrics::kRepeat].Add();
  return ReplyTip(request, "errorrepeat");
}

// The answer an ID card's earlier entry gives, when one stands in the way: refused, or
// its own order again with fresh parameters. Nothing when the enrollment may go on. The
// held order goes only to the participant it was placed for (openid, from this request's
// login): its trade number and prepay id are no one else's to have.
std::optional<Outcome> AnswerEarlierEntry(Request& request, const HandlerContext& context,
                                          const MiniProgramApp& app, const EarlierEntry& earlier,
                                          const std::string& openid) {
  switch (earlier.kind) {
    case EarlierEntry::kNone:
    case EarlierEntry::kThisTrade: return std::nullopt;
    case EarlierEntry::kDatabaseFailed: return ReplyTip(request, "error");
    case EarlierEntry::kRepeat: return RefuseRepeat(request);
    case EarlierEntry::kHeldOrder: break;
  }
  if (openid != earlier.openid) return RefuseRepeat(request);
  const PaymentParameters payment = SignHeldOrder(context.wechat_pay, context.databases, app.id,
                                                  earlier.trade_no, earlier.prepay_id);
  if (payment.nonce_str.empty()) return ReplyTip(request, "errorpay");
  return Answer(request, PayReplyBody(payment));
}

}  // namespace

std::string PayReplyBody(const PaymentParameters& payment) {
  return JsonObject()
      .Add("tip", "ok")
      .Add("timeStamp", payment.time_stamp)
      .Add("nonceStr", payment.nonce_str)
      .Add("package", payment.prepay_id)
      .Add("signType", payment.sign_type)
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

  // A card already entered is refused before any call to WeChat; a participant who
  // closed the payment screen and tries again gets the order held for them once the
  // login shows it is theirs, even when the group is full by now.
  const bool one_per_card = context.enroll.one_per_idcard;
  EarlierEntry earlier;
  if (one_per_card) {
    earlier = LookAtFormEntry(context.databases, form, app.id, context.enroll.hold_s);
    if (earlier.kind == EarlierEntry::kRepeat) return RefuseRepeat(request);
    if (earlier.kind == EarlierEntry::kDatabaseFailed) return ReplyTip(request, "error");
  }

  // A full group costs no call to WeChat: most of an opening rush is answered here.
  PlaceVerdict looked = PlaceVerdict::kNoLimit;
  if (earlier.kind != EarlierEntry::kHeldOrder) {
    looked = LookAtFormPlaces(context.databases, form);
    if (const char* refusal = PlaceRefusal(looked)) return RefusePlaces(request, refusal);
  }

  // An order for nobody would be paid by whoever holds its parameters, and its row would
  // be found by every later failed login.
  const std::string openid = FetchOpenid(context.wechat, context.tls, app, form.code);
  if (openid.empty()) return ReplyTip(request, "errorlogin");
  if (auto answered = AnswerEarlierEntry(request, context, app, earlier, openid)) {
    return *answered;
  }

  // The place is taken, with the rows, before the order exists: an order is never placed
  // for a place that is not there, and a payment never arrives for rows never stored.
  // The card's entry is taken with them, so that of two enrollments of one card at once
  // only one is stored; the other finds the first.
  OrderTerms terms;
  terms.out_trade_no = MakeTradeNo();
  if (terms.out_trade_no.empty()) return ReplyTip(request, "errorpay");
  const bool limited = looked == PlaceVerdict::kFree;
  const StoreOutcome stored =
      one_per_card
          ? StoreCardEnrollment(context.databases, form, openid, app.id, terms.out_trade_no,
                                context.enroll.hold_s, limited, context.wechat_pay.OrderApi())
          : StoreOutcome{StoreEnrollment(context.databases, form, openid, app.id,
                                         terms.out_trade_no, context.enroll.hold_s, limited,
                                         context.wechat_pay.OrderApi())};
  if (auto answered = AnswerEarlierEntry(request, context, app, stored.earlier, openid)) {
    return *answered;
  }
  if (const char* refusal = PlaceRefusal(stored.places)) return RefusePlaces(request, refusal);

  terms.time_expire = OrderExpiry(std::time(nullptr), context.enroll.hold_s);
  const PaymentParameters payment =
      PlaceOrder(context.wechat_pay, app.id, openid, form.fee, terms);
  if (payment.prepay_id.empty()) {
    if (!GiveBackEnrollment(context.databases, terms.out_trade_no)) {
      context.log.LogFailure("支付错误", "报名：",
                             "places of a failed order not given back, out_trade_no " +
                                 terms.out_trade_no + "; its hold will lapse");
    }
    return ReplyTip(request, "errorpay");
  }
  // Kept so that the same order can be handed out again; without it the enrollment
  // stands all the same.
  RecordPrepayId(context.databases, payment.out_trade_no, payment.prepay_id);
  return Answer(request, PayReplyBody(payment));
}

}  // namespace ludora

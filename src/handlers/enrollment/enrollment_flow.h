// One enrollment request from form to answer, shared by the three entry points, which
// differ only in the mini-program whose credentials they use.
#pragma once

#include <string>

#include "config/config.h"
#include "handlers/enrollment/unified_order.h"
#include "handlers/handler_context.h"
#include "server/request.h"

namespace ludora {

// Serves one enrollment request for app, whose competitions are listed in the table
// catalogue of "competition" ("list" or "list3"):
//   a required key missing           no answer (kGaveUp);
//   a failed check                   {"tip":word}, nothing sent to WeChat;
//   a value the database refuses     {"tip":"error"}, nothing sent to WeChat;
//   a fee refused (pay.fee_check)    {"tip":word} of FeeRefusal, nothing sent to WeChat;
// and with enroll.one_per_idcard, where the ID card already has an entry in the
// competition that stands:
//   paid, or held for another group  {"tip":"errorrepeat"}, nothing sent to WeChat,
//   or app, or its order in flight   nothing stored;
//   held for this group and app      its own order again (PayReplyBody of
//                                    SignHeldOrder), no login, nothing stored;
// then:
//   the login yields no openid       {"tip":"errorlogin"}, no order placed, nothing stored;
//   the order yields no prepay id    {"tip":"errorpay"}, nothing stored;
//   the enrollment cannot be stored  {"tip":"error"}, no payment parameters;
//   otherwise                        PayReplyBody, sent only after the row is stored.
Outcome ServeEnrollment(Request& request, const HandlerContext& context, const MiniProgramApp& app,
                        const char* catalogue);

// {"tip":"ok","timeStamp":..,"nonceStr":..,"package":..,"signType":..,"paysign":..,
// "TradeNo":..}, package being the bare prepay id, signType "MD5" under v2 and "RSA"
// under v3; every value a JSON string.
std::string PayReplyBody(const PaymentParameters& payment);

}  // namespace ludora

// The mini-program's report that a payment went through.
#pragma once

#include "handlers/handler_context.h"
#include "server/request.h"

namespace ludora {

// "protocoltradeno": confirms the payment of the trade "TradeNo=" names, as a
// notification would (ConfirmPayment): every enrollment row of it is marked paid and its
// payment record filled, but only when the trade is stored with a row not yet paid, and
// WeChat Pay's order query, asked with the app that ordered it, answers with a correctly
// signed SUCCESS and the fee ordered. Never replies: the connection closes without a
// byte whatever happened. Gives up when the trade number is missing or empty or the
// database cannot be reached.
Outcome HandleTradeConfirm(Request& request, const HandlerContext& context);

}  // namespace ludora

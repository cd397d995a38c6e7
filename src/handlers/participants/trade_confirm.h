// The mini-program's report that a payment went through.
#pragma once

#include "server/request.h"

namespace ludora {

// "protocoltradeno": marks every enrollment whose TradeNo is the value of "TradeNo=" as
// paid, but only once WeChat Pay's order query, tried with each configured mini-program
// in turn, has confirmed with a correctly signed answer that the trade is paid. Never
// replies: the connection closes without a byte whatever happened. Gives up when the
// trade number is missing or empty or the database cannot be reached.
Outcome HandleTradeConfirm(Request& request);

}  // namespace ludora

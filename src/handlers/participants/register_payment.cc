// The command word that confirms a payment.
#include "handlers/participants/trade_confirm.h"
#include "handlers/subsystem_registration.h"

namespace ludora {

void RegisterPaymentHandlers(RouteTable& routes) {
  routes.Register("protocoltradeno", HandleTradeConfirm);
}

}  // namespace ludora

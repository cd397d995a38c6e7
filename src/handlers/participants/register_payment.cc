// The command word that confirms a payment.
#include "handlers/subsystem_registration.h"

namespace ludora {

void RegisterPaymentHandlers(RouteTable& routes) {
  (void)routes;
}

}  // namespace ludora

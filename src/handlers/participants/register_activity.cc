// The command words that store online-marathon runs and position fixes.
#include "handlers/subsystem_registration.h"

namespace ludora {

void RegisterActivityHandlers(RouteTable& routes) {
  (void)routes;
}

}  // namespace ludora

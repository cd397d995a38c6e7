// The command words that list photos and look up results.
#include "handlers/subsystem_registration.h"

namespace ludora {

void RegisterResultHandlers(RouteTable& routes) {
  (void)routes;
}

}  // namespace ludora

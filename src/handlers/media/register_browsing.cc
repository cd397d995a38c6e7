// The command words that send track points and publicity notices.
#include "handlers/subsystem_registration.h"

namespace ludora {

void RegisterBrowsingHandlers(RouteTable& routes) {
  (void)routes;
}

}  // namespace ludora

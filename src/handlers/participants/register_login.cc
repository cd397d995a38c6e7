// The command word that trades a login code for an openid.
#include "handlers/subsystem_registration.h"

namespace ludora {

void RegisterLoginHandlers(RouteTable& routes) {
  (void)routes;
}

}  // namespace ludora

// The command word that trades a login code for an openid.
#include "handlers/participants/openid_reply.h"
#include "handlers/subsystem_registration.h"

namespace ludora {

void RegisterLoginHandlers(RouteTable& routes) {
  routes.Register("protocolopenid", HandleOpenid);
}

}  // namespace ludora

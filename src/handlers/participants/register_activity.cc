// The command words that store online-marathon runs and position fixes.
#include "handlers/participants/activity_records.h"
#include "handlers/subsystem_registration.h"

namespace ludora {

void RegisterActivityHandlers(RouteTable& routes) {
  routes.Register("protocolsavelocation", HandleSaveLocation);
  routes.Register("protocolonlinemarathon", HandleOnlineMarathon);
}

}  // namespace ludora

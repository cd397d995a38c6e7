// The command words that send store files whole: pictures, regulations, certificates.
#include "handlers/subsystem_registration.h"

namespace ludora {

void RegisterPictureHandlers(RouteTable& routes) {
  (void)routes;
}

}  // namespace ludora

// The three enrollment entry points.
#include "handlers/subsystem_registration.h"

namespace ludora {

void RegisterEnrollHandlers(RouteTable& routes) {
  (void)routes;
}

}  // namespace ludora

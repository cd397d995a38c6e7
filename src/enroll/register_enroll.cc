// The three enrollment entry points.
#include "enroll/enroll_handlers.h"
#include "handlers/subsystem_registration.h"

namespace ludora {

void RegisterEnrollHandlers(RouteTable& routes) {
  routes.Register("protocolenrollin", HandleEnrollIn);
  routes.Register("protocolenrollzz", HandleEnrollZz);
  routes.Register("protocolenroll3", HandleEnroll3);
}

}  // namespace ludora

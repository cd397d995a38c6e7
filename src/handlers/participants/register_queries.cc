// The command words that read a participant's enrollments.
#include "handlers/subsystem_registration.h"

namespace ludora {

void RegisterEnrollmentQueryHandlers(RouteTable& routes) {
  (void)routes;
}

}  // namespace ludora

// The command words that read a participant's enrollments.
#include "handlers/participants/enrollment_queries.h"
#include "handlers/subsystem_registration.h"

namespace ludora {

void RegisterEnrollmentQueryHandlers(RouteTable& routes) {
  routes.Register("enrollinfill", HandleEnrollInfill);
  routes.Register("enrollcheck=", HandleEnrollCheck);
  routes.Register("enrollcheck3=", HandleEnrollCheck3);
}

}  // namespace ludora

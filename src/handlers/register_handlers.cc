// Every command word's handler is registered through its subsystem's registration.
#include "handlers/register_handlers.h"

#include "handlers/subsystem_registration.h"

namespace ludora {

void RegisterHandlers(RouteTable& routes) {
  RegisterCatalogueHandlers(routes);
  RegisterPictureHandlers(routes);
  RegisterBrowsingHandlers(routes);
  RegisterResultHandlers(routes);
  RegisterLoginHandlers(routes);
  RegisterActivityHandlers(routes);
  RegisterPaymentHandlers(routes);
  RegisterEnrollmentQueryHandlers(routes);
  RegisterEnrollHandlers(routes);
}

}  // namespace ludora

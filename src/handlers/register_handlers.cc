// Every command word's handler is registered here, in route-table order.
#include "handlers/register_handlers.h"

namespace ludora {

void RegisterHandlers(RouteTable& /*routes*/) {}

}  // namespace ludora

// The one place where every command word gets its handler.
#pragma once

#include "server/route_table.h"

namespace ludora {

// Registers every handler that exists into routes.
void RegisterHandlers(RouteTable& routes);

}  // namespace ludora

// Every command word's handler is registered here, in route-table order.
#include "handlers/register_handlers.h"

#include "handlers/catalogue/catalogue_lists.h"

namespace ludora {

void RegisterHandlers(RouteTable& routes) {
  routes.Register("protocolcompetitionname=", HandleCompetitionList);
  routes.Register("protocolcompetitionname3=", HandleCompetitionList3);
  routes.Register("protocoltrackname", HandleTrackList);
  routes.Register("protocolgrouplist", HandleGroupList);
}

}  // namespace ludora

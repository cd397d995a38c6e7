// The catalogue's command words.
#include "handlers/catalogue/catalogue_lists.h"
#include "handlers/subsystem_registration.h"

namespace ludora {

void RegisterCatalogueHandlers(RouteTable& routes) {
  // The closing "=" matters: without it this word would also be found inside
  // "protocolcompetitionname3=", and requests for list3 could be answered from list.
  routes.Register("protocolcompetitionname=", HandleCompetitionList);
  routes.Register("protocolcompetitionname3=", HandleCompetitionList3);
  routes.Register("protocoltrackname", HandleTrackList);
  routes.Register("protocolgrouplist", HandleGroupList);
}

}  // namespace ludora

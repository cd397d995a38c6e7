// The command words that send track points and publicity notices.
#include "handlers/media/browsing_handlers.h"
#include "handlers/subsystem_registration.h"

namespace ludora {

void RegisterBrowsingHandlers(RouteTable& routes) {
  routes.Register("protocolgettrack", HandleTrackPoints);
  routes.Register("mreportselect", HandleNoticeList);
  routes.Register("mreportin", HandleNoticePage);
}

}  // namespace ludora

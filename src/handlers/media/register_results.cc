// The command words that list photos and look up results.
#include "handlers/media/listing_and_inquiry.h"
#include "handlers/subsystem_registration.h"

namespace ludora {

void RegisterResultHandlers(RouteTable& routes) {
  routes.Register("protocolcameraman", HandlePhotographerList);
  routes.Register("protocol9picname", HandlePictureNames);
  routes.Register("protocolinquiry", HandleResultInquiry);
}

}  // namespace ludora

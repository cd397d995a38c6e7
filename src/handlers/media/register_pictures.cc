// The command words that send store files whole: pictures, regulations, certificates.
#include "handlers/media/file_reply_handlers.h"
#include "handlers/subsystem_registration.h"

namespace ludora {

void RegisterPictureHandlers(RouteTable& routes) {
  routes.Register("protocoldownloadpicbig=", HandleDownloadPicBig);
  routes.Register("protocoldownloadpicsmall=", HandleDownloadPicSmall);
  routes.Register("protocolonejpg=", HandleOneJpg);
  routes.Register("protocolregulation=", HandleRegulation);
  routes.Register("protocolcertificate=", HandleCertificate);
}

}  // namespace ludora

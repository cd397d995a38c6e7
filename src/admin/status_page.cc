// The status page.
#include "admin/status_page.h"

#include <httplib.h>

namespace ludora {

void ServeStatusPage(httplib::Server& http, const StatusSources& sources) {
  (void)http;
  (void)sources;
}

}  // namespace ludora

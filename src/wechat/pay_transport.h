// One HTTPS POST of an XML text to WeChat Pay.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "app/config.h"

namespace ludora {

struct PayTransfer {
  CURLcode code = CURLE_OK;  // CURLE_OK when an answer arrived, whatever its HTTP status
  std::string answer;        // the answer body up to its first zero byte; "" on failure
};

// POSTs xml to config.pay.api_base + path on a connection of its own that is closed
// afterwards. The server's certificate and host name are verified against the system's
// trust store and config.tls.ca_file; redirections are not followed; the whole transfer
// gives up after config.pay.timeout_s seconds. Safe to call from several threads at once.
PayTransfer PostPayXml(const Config& config, std::string_view path, const std::string& xml);

}  // namespace ludora

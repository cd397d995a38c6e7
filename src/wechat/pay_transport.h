// One HTTPS POST of an XML text to WeChat Pay, on a connection kept from earlier calls
// when one is open.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "config/config.h"

namespace ludora {

struct PayTransfer {
  CURLcode code = CURLE_OK;  // CURLE_OK when an answer arrived, whatever its HTTP status
  std::string answer;        // the answer body up to its first zero byte; "" on failure
};

// What may happen to a request whose kept connection turns out to be broken.
enum class Resend {
  // The request may already have been acted on (a unified order): once any byte of it
  // has been sent, a broken connection fails the call instead of sending it again.
  kNever,
  // Asking again is harmless (an order query): the request is sent once more, on a fresh
  // connection, within the same time limit.
  kOnceOnFreshConnection,
};

// POSTs xml (up to its first zero byte) to config.pay.api_base + path, on a connection
// left open by an earlier call when there is a live one, else on a new one that is kept
// for later calls. The server's certificate and host name are verified against the
// system's trust store and config.tls.ca_file (a kept connection is only reused under
// the same trust); redirections are not followed; the whole call, a resend included,
// gives up after config.pay.timeout_s seconds. resend says whether a kept connection
// found broken may carry the request again. Safe to call from several threads at once.
PayTransfer PostPayXml(const Config& config, std::string_view path, const std::string& xml,
                       Resend resend = Resend::kNever);

}  // namespace ludora

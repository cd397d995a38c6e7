// One HTTPS POST of an XML text to WeChat Pay, through the one HTTPS transfer (on a
// connection kept from earlier calls when one is open), counted in the metrics and
// reported to the error log when it fails.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "config/config.h"
#include "wechat/https_transfer.h"

namespace ludora {

struct PayTransfer {
  CURLcode code = CURLE_OK;  // CURLE_OK when an answer arrived, whatever its HTTP status
  std::string answer;        // the answer body up to its first zero byte; "" on failure
};

// Which client certificate a call presents.
enum class PayCertificate {
  kNone,
  // The merchant's, from pay.client_cert_file and pay.client_key_file, on every
  // connection the call uses; none when they are not configured.
  kMerchant,
};

// POSTs xml (up to its first zero byte) to pay.api_base + path, verified against the
// system's trust store and tls.ca_file, giving up after pay.timeout_s seconds (a resend
// included). resend says whether a kept connection found broken may carry the request
// again. Safe to call from several threads at once.
PayTransfer PostPayXml(const PayConfig& pay, const TlsConfig& tls, std::string_view path,
                       const std::string& xml, Resend resend = Resend::kNever,
                       PayCertificate certificate = PayCertificate::kNone);

}  // namespace ludora

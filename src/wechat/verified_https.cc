// The options shared by every outgoing HTTPS transfer.
#include "wechat/verified_https.h"

namespace ludora {

CURLcode SetVerifiedHttpsOptions(CURL* handle, const std::string& ca_file, int timeout_s) {
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(handle, option, value);
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // CURLOPT_CAINFO names the extra anchors; the library's CA folder (the system store)
  // stays in force beside them.
  if (!ca_file.empty()) set(CURLOPT_CAINFO, ca_file.c_str());
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_TIMEOUT, static_cast<long>(timeout_s));
  return code;
}

}  // namespace ludora

// What every outgoing HTTPS transfer to WeChat has in common: one owner per easy handle,
// and the options that keep a transfer safe and bounded. Both WeChat clients set them
// here, so no transfer can leave out a check.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace ludora {

struct CurlEasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

// Sets on handle: the server's certificate and host name verified against the system's
// trust store plus ca_file ("" for none), no redirections followed, no signals, and the
// whole transfer given up after timeout_s seconds. Returns the first option that failed,
// or CURLE_OK.
CURLcode SetVerifiedHttpsOptions(CURL* handle, const std::string& ca_file, int timeout_s);

}  // namespace ludora

// libcurl's global initialisation, owned by one static object for the whole program.
#include "wechat/curl_global.h"

namespace ludora {
namespace {

class CurlGlobal {
 public:
  CurlGlobal() : result_(curl_global_init(CURL_GLOBAL_ALL)) {}
  ~CurlGlobal() {
    if (result_ == CURLE_OK) curl_global_cleanup();
  }
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
  CURLcode Result() const { return result_; }

 private:
  CURLcode result_;
};

}  // namespace

CURLcode CurlGlobalState() {
  static CurlGlobal global;
  return global.Result();
}

}  // namespace ludora

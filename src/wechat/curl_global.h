// libcurl's process-wide state for the calls to WeChat: the library's global
// initialisation, a share handle that lets every transfer use one DNS cache, and the
// kept connections (see curl_handle_pool.h). One static object owns all three; it is made
// on first use (or by InitWechatTransport) and released, pool first, when the program
// ends, after every worker has stopped.
#pragma once

#include <curl/curl.h>

#include "wechat/curl_handle_pool.h"

namespace ludora {

// Sets up libcurl and the share handle. main() calls it once at start, before any worker
// runs, so that a failure shows at start rather than at the first login; every later
// call returns the same answer. True when both are ready; on false, transfers still run,
// without the shared DNS cache (share) or not at all (libcurl, see CurlGlobalState).
bool InitWechatTransport();

// Initialises the process-wide state on the first call (thread-safe) and returns the
// result code of libcurl's global initialisation on every call; the payment order
// reports it when it is not CURLE_OK.
CURLcode CurlGlobalState();

// The idle handles that keep connections to WeChat between transfers, shared by every
// thread. Valid until the program ends.
CurlHandlePool& KeptWechatHandles();

}  // namespace ludora

// libcurl's process-wide state: initialised once before any worker can call WeChat, and
// released when the program ends.
#pragma once

#include <curl/curl.h>

namespace ludora {

// Initialises libcurl's global state on the first call (thread-safe) and returns the
// result code of that initialisation on every call; the payment order reports it when
// it is not CURLE_OK. The cleanup runs as the program ends.
CURLcode CurlGlobalState();

}  // namespace ludora

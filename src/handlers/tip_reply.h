// The one-member status reply, {"tip":"<word>"}, with which several command words answer
// how a request went.
#pragma once

#include <string_view>

#include "server/request.h"

namespace ludora {

// Sends {"tip":"<word>"} dated now and reports the request as answered.
Outcome ReplyTip(Request& request, std::string_view word);

}  // namespace ludora

// "protocolopenid": the mini-program's login code traded for the participant's openid.
#pragma once

#include "handlers/handler_context.h"
#include "server/request.h"

namespace ludora {

// Reads "code=" and answers {"openid":"..."} with the openid of the app_in mini-program,
// an empty value when the exchange failed. Gives up without a reply when the target has
// no "code=" or the code is empty.
Outcome HandleOpenid(Request& request, const HandlerContext& context);

}  // namespace ludora

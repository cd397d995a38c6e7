// The three enrollment entry points, one per mini-program.
#pragma once

#include "handlers/handler_context.h"
#include "server/request.h"

namespace ludora {

// "protocolenrollin": an enrollment through the mini-program of config.wechat.app_in.
Outcome HandleEnrollIn(Request& request, const HandlerContext& context);

// "protocolenrollzz": the same through config.wechat.app_zz.
Outcome HandleEnrollZz(Request& request, const HandlerContext& context);

// "protocolenroll3": the same through config.wechat.app_3.
Outcome HandleEnroll3(Request& request, const HandlerContext& context);

}  // namespace ludora

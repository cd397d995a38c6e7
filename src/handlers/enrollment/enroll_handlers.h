// The three enrollment entry points, one per mini-program.
#pragma once

#include "server/request.h"

namespace ludora {

// "protocolenrollin": an enrollment through the mini-program of config.wechat.app_in.
Outcome HandleEnrollIn(Request& request);

// "protocolenrollzz": the same through config.wechat.app_zz.
Outcome HandleEnrollZz(Request& request);

// "protocolenroll3": the same through config.wechat.app_3.
Outcome HandleEnroll3(Request& request);

}  // namespace ludora

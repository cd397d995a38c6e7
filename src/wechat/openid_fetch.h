// The WeChat login exchange: a mini-program's login code traded for the participant's
// openid through WeChat's code-to-session service.
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"

namespace ludora {

// The openid WeChat's code-to-session service gives for code, "" when the exchange
// failed. The app id, secret and code are percent-encoded into the URL, so WeChat reads
// the code's bytes exactly as given, whatever they are. Calls wechat.api_base over HTTPS
// with the trust anchors and client certificates of tls, waiting at most
// wechat.timeout_s; never throws. A failure goes to the error log with the app id and
// the failed step, never with the URL (it carries app.secret).
std::string FetchOpenid(const WechatConfig& wechat, const TlsConfig& tls, const MiniProgramApp& app,
                        const std::string& code);

// The openid in a code-to-session answer: the bytes after the first "\"openid\":\"" up to
// the next double quote, looked for within 100 bytes; "" when the member is missing or
// its value does not end within those 100 bytes. The rest of the answer is not parsed.
std::string OpenidFromAnswer(std::string_view answer);

}  // namespace ludora

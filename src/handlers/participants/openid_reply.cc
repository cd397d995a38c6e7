// "protocolopenid": nothing but the login exchange, its result handed back as JSON.
#include "handlers/participants/openid_reply.h"

#include <optional>
#include <string>

#include "base/json.h"
#include "data/query_params.h"
#include "server/reply.h"
#include "wechat/openid_fetch.h"

namespace ludora {

Outcome HandleOpenid(Request& request, const HandlerContext& context) {
  std::optional<std::string> code = ExtractParam(request.target, "code=");
  if (!code || code->empty()) return Outcome::kGaveUp;

  const std::string openid = FetchOpenid(context.wechat, context.tls, context.wechat.app_in, *code);
  const std::string body = "{\"openid\":" + JsonString(openid) + "}";
  SendReply(request.reply, body, ReplyDateNow());
  return Outcome::kReplied;
}

}  // namespace ludora

// The status reply.
#include "handlers/tip_reply.h"

#include "data/json.h"
#include "server/reply.h"

namespace ludora {

Outcome ReplyTip(Request& request, std::string_view word) {
  JsonObject body;
  body.Add("tip", word);
  SendReply(request.connection, body.Finish(), ReplyDateNow(), request.config.server.send_timeout_s);
  return Outcome::kReplied;
}

}  // namespace ludora

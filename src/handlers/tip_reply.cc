// The status reply.
#include "handlers/tip_reply.h"

#include "base/json.h"
#include "server/reply.h"

namespace ludora {

// Wraps word in a JsonObject and returns kReplied, so a handler can return this call directly.
Outcome ReplyTip(Request& request, std::string_view word) {
  JsonObject body;
  body.Add("tip", word);
  SendReply(request.reply, body.Finish(), ReplyDateNow());
  return Outcome::kReplied;
}

}  // namespace ludora

// Keys and status replies shared by the activity records.
#include "handlers/participants/activity_reply.h"

#include "data/json.h"
#include "data/query_params.h"
#include "server/reply.h"

namespace ludora {

// Collects the values a request must carry, and sends the one-word status that answers it.
// ReadRequiredKeys keeps the order of keys, so a caller can index the result by position.
std::optional<std::vector<std::string>> ReadRequiredKeys(std::string_view target,
                                                         std::initializer_list<std::string_view> keys,
                                                         bool* any_empty) {
  std::vector<std::string> values;
  *any_empty = false;
  for (std::string_view key : keys) {
    std::optional<std::string> value = ExtractParam(target, key);
    // One missing key discards the values read so far; *any_empty then reflects only the keys
    // before it.
    if (!value) return std::nullopt;
    if (value->empty()) *any_empty = true;
    values.push_back(std::move(*value));
  }
  return values;
}

Outcome ReplyTip(Request& request, std::string_view word) {
  JsonObject body;
  body.Add("tip", word);
  SendReply(request.connection, body.Finish(), ReplyDateNow(), request.config.server.send_timeout_s);
  return Outcome::kReplied;
}

}  // namespace ludora

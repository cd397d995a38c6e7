// "protocolonlinemarathon" and "protocolsavelocation": what the mini-program reports of a
// participant's own activity, stored in the "competition" database under the openid.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "handlers/handler_context.h"
#include "server/request.h"

namespace ludora {

// One position fix of a "locate" value, its parts as they stand in the request.
struct LocationFix {
  std::string latitude;
  std::string longitude;
  std::string time;  // at most 20 bytes
};

// The fixes of a "locate" value: each is the text up to the next "z" (the last one may
// lack it), split at its first "x" and the first "y" after that: latitude "x" longitude
// "y" time. A missing "x" leaves longitude and time empty, a missing "y" leaves time
// empty; "zz" holds a fix of no characters, which has every part empty.
std::vector<LocationFix> SplitLocationFixes(std::string_view locate);

// Answers a record stored (or not) in table by insert with params: {"tip":"ok"} once it
// is stored, {"tip":"error"} when the insert fails, and nothing when the table cannot be
// reached, as if the table had been checked first. The check runs only after a failed
// insert, so a stored record costs one round trip to the database, not two.
Outcome ReplyWithStoredRecord(Request& request, const HandlerContext& context,
                              std::string_view table_check, std::string_view insert,
                              const std::vector<std::string>& params);

// Stores one finished run with a 17-digit end time; {"tip":"ok"} once it is stored.
Outcome HandleOnlineMarathon(Request& request, const HandlerContext& context);

// Stores a batch of position fixes, all or none; {"tip":"ok"} once they are stored.
Outcome HandleSaveLocation(Request& request, const HandlerContext& context);

}  // namespace ludora

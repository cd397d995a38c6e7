// "protocolonlinemarathon": one finished online-marathon run. The values are stored as
// the request carries them, not decoded.
#include <optional>
#include <string>
#include <vector>

#include "data/db_pool.h"
#include "data/millisecond_stamp.h"
#include "handlers/participants/activity_records.h"
#include "handlers/participants/required_keys.h"
#include "handlers/tip_reply.h"

namespace ludora {

Outcome HandleOnlineMarathon(Request& request) {
  bool any_empty = false;
  std::optional<std::vector<std::string>> values =
      ReadRequiredKeys(request.target, {"oritime=", "oriMeters=", "openid"}, &any_empty);
  if (!values) return Outcome::kGaveUp;
  if (any_empty) return ReplyTip(request, "error");
  const std::string& usetime = (*values)[0];
  const std::string& distance = (*values)[1];
  const std::string& openid = (*values)[2];

  std::optional<PooledSession> session = request.databases.Acquire("competition");
  if (!session) return Outcome::kGaveUp;
  // Reads no rows; it only makes sure the table is there before anything is written.
  if (!session->Query("select * from onlinemarathon limit 0")) return Outcome::kGaveUp;
  std::optional<unsigned long long> stored = session->Execute(
      "INSERT INTO `onlinemarathon` (`openid`,`distance`,`usetime`,`endtime`) VALUES (?,?,?,?)",
      {openid, distance, usetime, MillisecondStamp()});
  session.reset();
  // A run that was not stored must not be reported as stored.
  return ReplyTip(request, stored ? "ok" : "error");
}

}  // namespace ludora

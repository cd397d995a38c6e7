// "protocolonlinemarathon": one finished online-marathon run. The values are stored as
// the request carries them, not decoded. Also the storing of a record that both activity
// words share.
#include <optional>
#include <string>
#include <vector>

#include "data/db_pool.h"
#include "data/millisecond_stamp.h"
#include "handlers/participants/activity_records.h"
#include "handlers/participants/required_keys.h"
#include "handlers/tip_reply.h"

namespace ludora {

Outcome HandleOnlineMarathon(Request& request, const HandlerContext& context) {
  bool any_empty = false;
  std::optional<std::vector<std::string>> values =
      ReadRequiredKeys(request.target, {"oritime=", "oriMeters=", "openid"}, &any_empty);
  if (!values) return Outcome::kGaveUp;
  if (any_empty) return ReplyTip(request, "error");
  const std::string& usetime = (*values)[0];
  const std::string& distance = (*values)[1];
  const std::string& openid = (*values)[2];

  return ReplyWithStoredRecord(
      request, context, "select * from onlinemarathon limit 0",
      "INSERT INTO `onlinemarathon` (`openid`,`distance`,`usetime`,`endtime`) VALUES (?,?,?,?)",
      {openid, distance, usetime, MillisecondStamp()});
}

Outcome ReplyWithStoredRecord(Request& request, const HandlerContext& context,
                              std::string_view table_check, std::string_view insert,
                              const std::vector<std::string>& params) {
  std::optional<PooledSession> session = context.databases.Acquire("competition");
  if (!session) return Outcome::kGaveUp;
  if (session->Execute(insert, params)) {
    session.reset();
    return ReplyTip(request, "ok");
  }
  // The check reads no rows; it tells a missing table, which gets no answer at all, from
  // a record that was not stored, which must not be reported as stored.
  const bool table_there = session->Query(table_check).has_value();
  session.reset();
  return table_there ? ReplyTip(request, "error") : Outcome::kGaveUp;
}

}  // namespace ludora

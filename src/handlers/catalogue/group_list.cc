// "protocolgrouplist": the ten group names of one competition, for the group picker of
// the enrollment form.
#include <optional>
#include <vector>

#include "data/db_pool.h"
#include "base/json.h"
#include "data/query_params.h"
#include "handlers/catalogue/catalogue_lists.h"
#include "server/reply.h"

namespace ludora {
namespace {

constexpr size_t kFirstGroupColumn = 6;
constexpr size_t kGroupCount = 10;

}  // namespace

Outcome HandleGroupList(Request& request, const HandlerContext& context) {
  std::optional<std::string> competition_id = ExtractParam(request.target, "competitionid");
  if (!competition_id || competition_id->empty()) return Outcome::kGaveUp;

  std::optional<std::vector<DbRow>> rows =
      QueryOnce(context.databases, "competition", "select * from list WHERE `competitionid`=?",
                {*competition_id});
  if (!rows || rows->empty()) return Outcome::kGaveUp;

  // Only the first row counts when two competitions share an id.
  const DbRow& first = rows->front();
  JsonList groups("grouparray");
  for (size_t i = 0; i < kGroupCount; ++i) {
    groups.AddItem(JsonString(ColumnText(first, kFirstGroupColumn + i)));
  }
  SendReply(request.reply, groups.Finish(), ReplyDateNow());
  return Outcome::kReplied;
}

}  // namespace ludora

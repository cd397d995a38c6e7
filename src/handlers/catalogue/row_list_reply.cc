// Listing handlers' common course. The session is closed before the reply goes out, so a
// slow client never holds a database connection.
#include "handlers/catalogue/row_list_reply.h"

#include <optional>
#include <vector>

#include "base/json.h"
#include "server/reply.h"

namespace ludora {

std::string CheckedItem(const DbRow& row, std::span<const ColumnMember> members) {
  JsonObject item;
  item.Add("checked", "true");
  for (const ColumnMember& member : members) item.Add(member.name, ColumnText(row, member.column));
  return item.Finish();
}

Outcome ReplyWithRowList(Request& request, const HandlerContext& context,
                         const std::string& database, std::string_view statement,
                         std::span<const ColumnMember> members) {
  std::optional<std::vector<DbRow>> rows = QueryOnce(context.databases, database, statement);
  if (!rows) return Outcome::kGaveUp;

  JsonList list("pn");
  for (const DbRow& row : *rows) list.AddItem(CheckedItem(row, members));
  SendReply(request.reply, list.Finish(), ReplyDateNow());
  return Outcome::kReplied;
}

}  // namespace ludora

// Listing handlers' common course. The session is closed before the reply goes out, so a
// slow client never holds a database connection.
#include "handlers/catalogue/row_list_reply.h"

#include <optional>
#include <vector>

#include "data/json.h"
#include "server/reply.h"

namespace ludora {

Outcome ReplyWithRowList(Request& request, const std::string& database,
                         std::string_view statement, RowItem item) {
  std::optional<std::vector<DbRow>> rows;
  {
    std::optional<DbSession> session = DbSession::Open(request.config.database, database);
    if (!session) return Outcome::kGaveUp;
    rows = session->Query(statement);
  }
  if (!rows) return Outcome::kGaveUp;

  JsonList list("pn");
  for (const DbRow& row : *rows) list.AddItem(item(row));
  SendReply(request.connection, list.Finish(), ReplyDateNow(),
            request.config.server.send_timeout_s);
  return Outcome::kReplied;
}

}  // namespace ludora

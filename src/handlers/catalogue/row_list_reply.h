// The common course of a listing handler: one statement on one database, one JSON item
// per row, all items in a "pn" list.
#pragma once

#include <string>
#include <string_view>

#include "data/db_session.h"
#include "server/request.h"

namespace ludora {

// Builds the JSON item for one row.
using RowItem = std::string (*)(const DbRow& row);

// Runs statement on database and answers with {"pn":[item(row),...]} in the server's row
// order, dated now; an empty result gives {"pn":[]}. Gives up without a reply when the
// database cannot be reached or the statement fails.
Outcome ReplyWithRowList(Request& request, const std::string& database,
                         std::string_view statement, RowItem item);

}  // namespace ludora

// The common course of a listing handler: one statement on one database, one JSON item
// per row, all items in a "pn" list.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "data/db_pool.h"
#include "handlers/handler_context.h"
#include "server/request.h"

namespace ludora {

// One member of a list item: its name and the column position its value comes from.
struct ColumnMember {
  std::string_view name;
  size_t column;
};

// The item the mini-program's pickers take: {"checked":"true", then each member with
// its column's text ("" for NULL)}.
std::string CheckedItem(const DbRow& row, std::span<const ColumnMember> members);

// Runs statement on database and answers with {"pn":[CheckedItem(row),...]} in the
// server's row order, dated now; an empty result gives {"pn":[]}. Gives up without a
// reply when the database cannot be reached or the statement fails.
Outcome ReplyWithRowList(Request& request, const HandlerContext& context,
                         const std::string& database, std::string_view statement,
                         std::span<const ColumnMember> members);

}  // namespace ludora

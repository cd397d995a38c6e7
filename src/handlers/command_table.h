// The command table: every command word of the protocol beside the handler that serves
// it, in the one order the mini-programs were written against.
#pragma once

#include <span>
#include <string_view>

#include "handlers/handler_context.h"
#include "server/request.h"
#include "server/route_table.h"

namespace ludora {

// A command's handler: the request the server took, and what the program gives every
// handler.
using CommandHandler = Outcome (*)(Request& request, const HandlerContext& context);

// One row: the word, its handler, and what the server must know of it to schedule and
// limit it (route_table.h says what each means).
struct CommandRow {
  std::string_view word;
  CommandHandler handler = nullptr;
  Upstream upstream = Upstream::kNone;
  bool writes = false;
  bool logs_in = false;
  bool one_file = false;
};

// The 25 commands in their fixed order. The first word found anywhere in a request's
// target wins, so the order must never change.
std::span<const CommandRow> CommandTable();

// The server's route table of the command table, each handler bound to context, which
// must outlive the table.
RouteTable CommandRoutes(const HandlerContext& context);

}  // namespace ludora

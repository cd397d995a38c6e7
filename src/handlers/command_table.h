// The command table: every command word of the protocol beside the handler that serves
// it, in the one order the mini-programs were written against.
#pragma once

#include <span>

#include "server/route_table.h"

namespace ludora {

// The 25 commands in their fixed order. The first word found anywhere in a request's
// target wins, so the order must never change.
std::span<const Command> CommandTable();

}  // namespace ludora

// The route table: the command words in their fixed order, each with its handler and
// what the handler waits on. The table itself is the program's command table
// (handlers/command_table.h); the server only looks words up in it.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "server/request.h"

namespace ludora {

// What a command's handler may wait on besides the file store. The worker pool keeps a
// share of its threads for commands that wait on nothing, so a stalled database or
// WeChat cannot take every worker.
enum class Upstream { kNone, kDatabase, kWechat };

struct Command {
  std::string_view word;
  Handler handler = nullptr;  // null: the word is known but nothing serves it
  Upstream upstream = Upstream::kNone;
  // It stores what a client sends (records, enrollments, confirmations): each client
  // address may use such words only at the rate limits.writes_per_second allows.
  bool writes = false;
  // It exchanges a login code at WeChat: each client address may make the server do so
  // only at the rate limits.logins_per_second allows, failed or not.
  bool logs_in = false;
  // It replies with one store file that it finds by name, and does nothing else that
  // takes time: while the store answers at once, the thread that read the request sends
  // it, sparing the hand-over to a worker.
  bool one_file = false;
};

// Immutable after construction; safe to share between threads.
class RouteTable {
 public:
  RouteTable() = default;
  explicit RouteTable(std::span<const Command> commands)
      : commands_(commands.begin(), commands.end()) {}

  // The first command, in table order, whose word occurs anywhere in target as a
  // case-sensitive substring; null when none does. A matched command may have no handler.
  const Command* Find(std::string_view target) const {
    for (const Command& command : commands_) {
      if (target.find(command.word) != std::string_view::npos) return &command;
    }
    return nullptr;
  }

  std::span<const Command> Commands() const { return commands_; }

 private:
  std::vector<Command> commands_;
};

}  // namespace ludora

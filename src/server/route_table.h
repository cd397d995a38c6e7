// The route table: the 25 command words in their fixed order, each with the handler
// that serves it once that handler is registered.
#pragma once

#include <array>
#include <string_view>

#include "server/request.h"

namespace ludora {

class RouteTable {
 public:
  struct Entry {
    std::string_view word;
    Handler handler = nullptr;  // null: the word is known but nothing serves it yet
  };
  static constexpr size_t kWordCount = 25;

  RouteTable();

  // Makes handler serve word. Returns false when word is not one of the 25.
  bool Register(std::string_view word, Handler handler);

  // The first entry, in table order, whose word occurs anywhere in target as a
  // case-sensitive substring; null when none does. A matched entry may have no handler.
  const Entry* Find(std::string_view target) const;

  const std::array<Entry, kWordCount>& Entries() const { return entries_; }

 private:
  std::array<Entry, kWordCount> entries_;
};

}  // namespace ludora

// Holding back repeated error entries, so that traffic from outside (unsigned
// notifications, idle connections timing out, requests that make the database refuse)
// cannot flood the error log: at most one entry a second of each kind, and the next
// entry of a kind that goes out tells how many of it were held back meanwhile.
//
// An entry's kind is its label, its place and the shape of its message: the message with
// every word that holds a digit (numbers, trade numbers, addresses) and every quoted part
// taken out, so that "refused (bad signature), out_trade_no 2026..." is one kind whatever
// the trade number, while a bad signature and a wrong fee are two. Since a sender could
// still make every message a shape of its own, a place keeps at most kKindsPerPlace kinds
// apart; further shapes share one more kind of that place while those are taken.
//
// Thread-safe: Admit takes the gate's own lock for a few map look-ups and nothing else.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ludora {

class RepeatGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kQuietPeriod = std::chrono::seconds(1);
  static constexpr size_t kKindsPerPlace = 8;

  struct Verdict {
    bool goes_out = false;
    // With goes_out: the entries of its kind held back since the last one went out.
    uint64_t held_before = 0;
  };

  // Decides about one entry that arrives at now.
  Verdict Admit(std::string_view label, std::string_view where, std::string_view message,
                Clock::time_point now = Clock::now());

 private:
  struct Repeats {
    Clock::time_point last_out{};
    bool ever_out = false;
    uint64_t held = 0;
  };
  struct Kind {
    std::string shape;
    Repeats repeats;
  };
  struct Place {
    std::vector<Kind> kinds;  // at most kKindsPerPlace
    Repeats others;           // every shape that found no room among kinds
  };

  // The repeats the entry of shape at place counts against, making room for its kind
  // when it has none.
  static Repeats& RepeatsOf(Place& place, std::string shape, Clock::time_point now);

  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Place> places_;  // guarded by mutex_
};

// message with every word that holds a digit made "#" and every quoted part ('...',
// "..." or `...`, up to the same mark or the end) made "'#'". The kind of a message, as
// RepeatGate tells kinds apart.
std::string MessageShape(std::string_view message);

}  // namespace ludora

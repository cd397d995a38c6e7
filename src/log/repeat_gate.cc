// The repeat gate: kinds of entries by place, each with the time its last entry went out.
#include "log/repeat_gate.h"

namespace ludora {
namespace {

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

bool IsWordByte(char ch) {
  return IsDigit(ch) || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
}

bool IsQuote(char ch) { return ch == '\'' || ch == '"' || ch == '`'; }

}  // namespace

std::string MessageShape(std::string_view message) {
  std::string shape;
  size_t at = 0;
  while (at < message.size()) {
    const char ch = message[at];
    if (IsQuote(ch)) {
      // The database quotes the values it refuses; what stands between the marks is the
      // sender's, whatever marks it holds itself.
      const size_t close = message.find(ch, at + 1);
      shape += "'#'";
      at = close == std::string_view::npos ? message.size() : close + 1;
    } else if (IsWordByte(ch)) {
      size_t end = at;
      bool digit = false;
      while (end < message.size() && IsWordByte(message[end])) digit |= IsDigit(message[end++]);
      if (digit) {
        shape += '#';
      } else {
        shape.append(message.substr(at, end - at));
      }
      at = end;
    } else {
      shape += ch;
      ++at;
    }
  }
  return shape;
}

RepeatGate::Repeats& RepeatGate::RepeatsOf(Place& place, std::string shape,
                                           Clock::time_point now) {
  for (Kind& kind : place.kinds) {
    if (kind.shape == shape) return kind.repeats;
  }
  if (place.kinds.size() < kKindsPerPlace) {
    place.kinds.push_back(Kind{std::move(shape), Repeats{}});
    return place.kinds.back().repeats;
  }
  // A kind that has been quiet for a while and owes no count gives its room up; one that
  // holds entries back keeps it, so that its count still goes out with its next entry.
  for (Kind& kind : place.kinds) {
    if (kind.repeats.held == 0 && now - kind.repeats.last_out >= kQuietPeriod) {
      kind = Kind{std::move(shape), Repeats{}};
      return kind.repeats;
    }
  }
  return place.others;
}

RepeatGate::Verdict RepeatGate::Admit(std::string_view label, std::string_view where,
                                      std::string_view message, Clock::time_point now) {
  std::string shape = MessageShape(message);
  std::lock_guard<std::mutex> hold(mutex_);
  Place& place = places_[{std::string(label), std::string(where)}];
  Repeats& repeats = RepeatsOf(place, std::move(shape), now);
  if (repeats.ever_out && now - repeats.last_out < kQuietPeriod) {
    ++repeats.held;
    return Verdict{};
  }
  const Verdict verdict{true, repeats.held};
  repeats.last_out = now;
  repeats.ever_out = true;
  repeats.held = 0;
  return verdict;
}

}  // namespace ludora

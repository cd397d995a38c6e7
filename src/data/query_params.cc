// Finding a parameter's value in a request target by a plain byte search for its key.
#include "data/query_params.h"

#include <algorithm>
#include <climits>

namespace ludora {

namespace {

// A key written without its "=" is followed by one separator byte that belongs to
// neither the key nor the value.
bool IsBareKey(std::string_view key) { return key.empty() || key.back() != '='; }

}  // namespace

std::optional<std::string> ExtractParam(std::string_view target, std::string_view key) {
  const size_t key_at = target.find(key);
  if (key_at == std::string_view::npos) return std::nullopt;

  size_t start = key_at + key.size();
  if (IsBareKey(key)) ++start;
  // A bare key at the very end of the target has no separator and no value.
  if (start >= target.size()) return std::string();

  const std::string_view rest = target.substr(start);
  return std::string(rest.substr(0, rest.find('&')));
}

int ParseLeadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > 1LL + INT_MAX) value = 1LL + INT_MAX;  // saturate; keeps the loop from overflowing
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace ludora

// Finding a parameter's value in a request target by a plain byte search for its key.
#include "data/query_params.h"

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

}  // namespace ludora

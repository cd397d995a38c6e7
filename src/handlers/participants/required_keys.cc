// Reading the keys a request must carry.
#include "handlers/participants/required_keys.h"

#include "data/query_params.h"

namespace ludora {

// Looks the keys up in turn with ExtractParam and stops at the first one missing, so values[i]
// belongs to keys[i].
std::optional<std::vector<std::string>> ReadRequiredKeys(std::string_view target,
                                                         std::initializer_list<std::string_view> keys,
                                                         bool* any_empty) {
  std::vector<std::string> values;
  *any_empty = false;
  for (std::string_view key : keys) {
    std::optional<std::string> value = ExtractParam(target, key);
    if (!value) return std::nullopt;
    // An empty value is flagged but still stored, which keeps later positions from shifting.
    if (value->empty()) *any_empty = true;
    values.push_back(std::move(*value));
  }
  return values;
}

}  // namespace ludora

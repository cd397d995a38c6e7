// The keys the activity records require: all present, or the request is closed unanswered.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/request.h"

namespace ludora {

// The values of keys in the order given, or nothing when the target lacks one of them
// (the request is then closed without a reply). *any_empty tells whether a value is empty.
std::optional<std::vector<std::string>> ReadRequiredKeys(std::string_view target,
                                                         std::initializer_list<std::string_view> keys,
                                                         bool* any_empty);

}  // namespace ludora

// Reply members of an enrollment row, by the row's column positions (the trade number,
// position 15, is never shown).
#include "handlers/participants/enrollment_body.h"

#include <string_view>

namespace ludora {
namespace {

struct Member {
  std::string_view name;
  size_t column;
};

constexpr Member kEnrollmentMembers[] = {
    {"competitionname", 0}, {"enrollname", 1}, {"group", 2},     {"enrolltelephone", 3},
    {"telephone2", 4},      {"idcard", 5},     {"openid", 6},    {"laizi", 7},
    {"biketype", 8},        {"time", 9},       {"enrollsex", 10}, {"TShirt", 11},
    {"name2", 12},          {"wifehusban", 13}, {"remark", 14},  {"payed", 16},
};

}  // namespace

void AddEnrollmentMembers(JsonObject& object, const DbRow& row) {
  for (const Member& member : kEnrollmentMembers) {
    object.Add(member.name, ColumnText(row, member.column));
  }
}

}  // namespace ludora

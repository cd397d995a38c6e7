// The sizes of the columns an enrollment fills with the form's values, as db/schema.sql
// makes them. An insert with a value the database refuses fails only after WeChat has
// taken the order; checking against these first keeps an order from being placed for an
// enrollment that can never be stored.
//
// The columns are utf8mb4 VARCHARs, whose sizes count characters, not bytes. The
// server's own values (the trade number, the row id), the payment record's and the
// openid (WeChat's, read at most 99 bytes long, for a column of 128) fit by
// construction. tests/handlers/enrollment/column_limits_db_test.cc compares this table
// with the schema of the running database.
#pragma once

#include <cstddef>
#include <string_view>

namespace ludora {

struct ColumnLimit {
  std::string_view column;  // of `sporters`.`enrolllist`
  size_t characters;
};

inline constexpr ColumnLimit kEnrollmentColumnLimits[] = {
    {"competitionname", 255}, {"sportername", 255}, {"enrollgroup", 255},
    {"enrolltelephone", 64},  {"telephone2", 64},   {"idcard", 64},
    {"laizi", 255},           {"biketype", 255},
    {"sex", 32},              {"TShirt", 32},       {"name2", 255},
    {"wifehusban", 255},      {"remark", 1000},
};

// True when the database will take value into column: well-formed UTF-8 of at most the
// column's size in characters. A column the table does not list takes any value.
bool FitsColumn(std::string_view column, std::string_view value);

}  // namespace ludora

// Reading a CSV file as spreadsheets save it (RFC 4180): fields between commas, or tabs
// or semicolons when the first line is made of those, a field in double quotes holding
// commas, line ends and doubled quotes. Rows know the line they start on, for messages.
//
// Plain functions: thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ludora {

struct CsvRow {
  size_t line = 0;  // where the row starts, from 1
  std::vector<std::string> fields;
};

struct CsvRows {
  std::optional<std::vector<CsvRow>> rows;  // empty lines left out
  std::string error;                        // otherwise what is wrong, and where
};

// The rows of a CSV text (UTF-8). Refuses a quote that is never closed and text after a
// closing quote, naming the line.
CsvRows ReadCsv(std::string_view utf8);

}  // namespace ludora

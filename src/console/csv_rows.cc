// CSV rows, read in one pass.
#include "console/csv_rows.h"

namespace ludora {
namespace {

// The separator the first line uses most, outside quotes: ",", "\t" or ";".
char Separator(std::string_view text) {
  size_t commas = 0, tabs = 0, semicolons = 0;
  bool quoted = false;
  for (char ch : text) {
    if (ch == '"') quoted = !quoted;
    if (quoted) continue;
    if (ch == '\n' || ch == '\r') break;
    commas += ch == ',';
    tabs += ch == '\t';
    semicolons += ch == ';';
  }
  if (tabs > commas && tabs >= semicolons) return '\t';
  if (semicolons > commas && semicolons > tabs) return ';';
  return ',';
}

}  // namespace

CsvRows ReadCsv(std::string_view text) {
  CsvRows result;
  const char separator = Separator(text);
  std::vector<CsvRow> rows;
  CsvRow row;
  std::string field;
  size_t line = 1;
  row.line = 1;
  size_t at = 0;
  bool field_started = false;  // something was read into the field (a quote counts)

  auto end_field = [&] {
    row.fields.push_back(std::move(field));
    field.clear();
    field_started = false;
  };
  auto end_row = [&] {
    end_field();
    // A line with nothing on it is no row.
    if (!(row.fields.size() == 1 && row.fields[0].empty())) rows.push_back(std::move(row));
    row = CsvRow();
  };

  while (at < text.size()) {
    const char ch = text[at];
    if (ch == '"' && !field_started) {
      // A quoted field: up to the quote that is not doubled.
      const size_t opened_on = line;
      ++at;
      for (;;) {
        if (at >= text.size()) {
          result.error = "line " + std::to_string(opened_on) + ": a quote is never closed";
          return result;
        }
        if (text[at] == '"') {
          if (at + 1 < text.size() && text[at + 1] == '"') {
            field += '"';
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        if (text[at] == '\n') ++line;
        field += text[at++];
      }
      field_started = true;
      if (at < text.size() && text[at] != separator && text[at] != '\r' && text[at] != '\n') {
        result.error = "line " + std::to_string(line) + ": text follows a closing quote";
        return result;
      }
      continue;
    }
    if (ch == separator) {
      end_field();
      ++at;
    } else if (ch == '\r' || ch == '\n') {
      end_row();
      at += (ch == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ? 2 : 1;
      ++line;
      row.line = line;
    } else {
      field += ch;
      field_started = true;
      ++at;
    }
  }
  if (field_started || !row.fields.empty()) end_row();
  result.rows = std::move(rows);
  return result;
}

}  // namespace ludora

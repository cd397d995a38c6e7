// The readers of exported files.
#include "support/export_readers.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdio>
#include <memory>

#include "console/enrollment_export.h"

namespace ludora::testing {
namespace {

// "_xHHHH_" as the character it stands for, as spreadsheet readers take it.
std::string DecodeXlsxText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "_x") == 0 && i + 6 < text.size() && text[i + 6] == '_') {
      const unsigned code = std::stoul(text.substr(i + 2, 4), nullptr, 16);
      if (code < 0x80) {
        out += static_cast<char>(code);
        i += 6;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

// RFC 4180 as a spreadsheet reads it: quoted fields with doubled quotes, CR LF lines.
Table ParseCsv(const std::string& text) {
  Table table(1);
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (quoted) {
      if (ch == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (ch == '"') {
        quoted = false;
      } else {
        field += ch;
      }
    } else if (ch == '"') {
      quoted = true;
    } else if (ch == ',') {
      table.back().push_back(field);
      field.clear();
    } else if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      table.back().push_back(field);
      field.clear();
      table.emplace_back();
      ++i;
    } else {
      field += ch;
    }
  }
  if (table.back().empty()) table.pop_back();
  return table;
}

// The first sheet of the workbook at path, cell by cell ("" for a cell not written),
// through python's zipfile and pugixml; each number cell as "#" and its value.
Table ReadSheet(const std::string& path) {
  const std::string command =
      "python3 -c 'import sys, zipfile; "
      "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(\"xl/worksheets/sheet1.xml\"))' " +
      path;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string xml;
  char buffer[65536];
  for (size_t got; pipe && (got = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
    xml.append(buffer, got);
  }
  pugi::xml_document document;
  EXPECT_TRUE(document.load_string(xml.c_str())) << "the sheet is well-formed XML";
  Table table;
  for (pugi::xml_node row : document.child("worksheet").child("sheetData").children("row")) {
    std::vector<std::string> cells;
    for (pugi::xml_node cell : row.children("c")) {
      // The export's columns are A to X: one letter each.
      const size_t column = static_cast<size_t>(cell.attribute("r").value()[0] - 'A');
      cells.resize(std::max(cells.size(), column + 1));
      EXPECT_FALSE(cell.child("f")) << "no cell is a formula";
      if (std::string(cell.attribute("t").value()) == "inlineStr") {
        cells[column] = DecodeXlsxText(cell.child("is").child("t").text().get());
      } else {
        cells[column] = std::string("#") + cell.child("v").text().get();
      }
    }
    cells.resize(std::max(cells.size(), ExportTitles().size()));  // cells left unwritten
    table.push_back(cells);
  }
  return table;
}

}  // namespace ludora::testing

// Files the console exports, read back as a reader of each format reads them: a CSV
// parsed field by field as RFC 4180 has it, and a workbook's first sheet unzipped (by
// python's zipfile) and read cell by cell with pugixml.
#pragma once

#include <string>
#include <vector>

namespace ludora::testing {

using Table = std::vector<std::vector<std::string>>;

// text's lines and fields: quoted fields with doubled quotes, CR LF lines. text begins
// after any byte-order mark.
Table ParseCsv(const std::string& text);

// The first sheet of the workbook at path, cell by cell ("" for a cell not written, every
// row as wide as the export's titles), an "_xHHHH_" read as its character; each number
// cell as "#" and its value. A sheet that is no well-formed XML, or a formula cell, fails
// the current test.
Table ReadSheet(const std::string& path);

}  // namespace ludora::testing

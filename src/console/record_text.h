// Records of the store's result and notice files as the console writes them: each a few
// lines (rank, code, name, result, up to five more) and a line "~". The console takes them
// from an uploaded text in that layout or from the rows of a CSV, checks that each will
// read back as the record it is meant to be, and writes them in one fixed form: every
// line trimmed, CRLF line ends (as the store's files have always had), "~" after each.
//
// Plain functions: thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/csv_rows.h"
#include "console/upload_text.h"

namespace ludora {

// The most lines a record holds before its "~": readers keep ten lines of a record, the
// "~" among them.
inline constexpr size_t kMaxRecordLines = 9;

struct RecordLines {
  size_t source_line = 0;          // where it starts in the upload (its row for a CSV), from 1
  std::vector<std::string> lines;  // without the "~"
  bool one_line = false;           // a CSV row: all its lines stand on source_line
};

struct RecordsRead {
  std::optional<std::vector<RecordLines>> records;
  std::string error;  // otherwise what is wrong, and where
};

// The records of a text in the record layout (UTF-8): lines up to a line "~", blanks
// around every line dropped; lines end at LF, CRLF or a CR alone. Blank lines where a
// record would begin, and at the end, are left out. Refuses a record of more than kMaxRecordLines lines before its "~", a "~"
// with no lines before it, and lines after the last "~".
RecordsRead RecordsFromText(std::string_view utf8);

// One record per CSV row (a first row that is a heading left out), its fields, blanks
// around them dropped and empty fields at its end left out, as its lines. Refuses a row
// of more than kMaxRecordLines fields, and a field holding a line end or being "~",
// either of which would end the record early when it is read.
RecordsRead RecordsFromCsv(const std::vector<CsvRow>& rows, bool first_row_is_heading);

// Refuses (with the record's line) a record of fewer than min_lines lines.
std::string CheckRecordLength(const std::vector<RecordLines>& records, size_t min_lines,
                              const char* what);

// The records as the store's file text: each line and then "~", all ended by CRLF.
std::string RecordFileText(const std::vector<RecordLines>& records);

// A record file made from an upload.
struct RecordFile {
  std::string error;  // why the upload is refused; "" when it makes a file
  std::string read_as;  // the encoding the upload was read in
  std::vector<RecordLines> records;
  std::string bytes;  // RecordFileText(records) in the store's encoding
};

// Reads bytes in encoding, takes the text apart with read_records (a function of the
// UTF-8 text), and brings the file's text into store_encoding, refusing a character it
// lacks with the line of the upload it came from.
RecordFile MakeRecordFile(std::string_view bytes, UploadEncoding encoding,
                          const std::function<RecordsRead(const std::string& utf8)>& read_records,
                          const std::string& store_encoding);

}  // namespace ludora

// Building the store's record files from what an organiser uploads.
#include "console/record_text.h"

#include <algorithm>

#include "data/line_groups.h"

namespace ludora {
namespace {

// Turns an upload, either plain text or CSV rows, into records and then into the bytes of a store
// file. Both readers give the same RecordLines, each with the upload line it began on, and refuse
// what would break the file's form of one value per line with "~" after each record.
// MakeRecordFile runs the steps in order: decode, read, lay out, encode. When a character has no
// form in the store's encoding, UploadLineOf leads back from the laid-out text to the line the
// organiser knows.
std::string_view Trimmed(std::string_view text) {
  auto blank = [](char ch) { return ch == ' ' || ch == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string Line(size_t line) { return "line " + std::to_string(line); }

}  // namespace

RecordsRead RecordsFromText(std::string_view utf8) {
  RecordsRead result;
  std::vector<RecordLines> records;
  RecordLines record;
  // A carriage return alone ends a line too (as old Mac editors save), here only: the
  // store's readers know line feeds, and the file is written with CRLF.
  std::string text(utf8);
  for (size_t i = 0; i < text.size(); ++i) {
    // The return of a CRLF pair is left alone; changing it too would add an empty line and shift
    // the line numbers in messages. "a", return, "b", CRLF, "c" is read as three lines.
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) text[i] = '\n';
  }
  LineReader reader(text);
  std::string raw;
  size_t number = 0;
  while (reader.Next(&raw)) {
    ++number;
    const std::string_view line = Trimmed(raw);
    // A source_line of 0 means that no record has begun. Blank lines are skipped only then; inside
    // a record they are kept, as the position of a line counts.
    if (record.lines.empty() && record.source_line == 0) {
      if (line.empty()) continue;  // between records
      record.source_line = number;
    }
    if (line == "~") {
      if (record.lines.empty()) {
        result.error = Line(number) + ": a \"~\" with no record before it";
        return result;
      }
      records.push_back(std::move(record));
      // The moved-from record is replaced, which also sets source_line back to 0 and so marks the
      // gap between records.
      record = RecordLines();
      continue;
    }
    // Tested after the "~", so a record of exactly kMaxRecordLines lines passes and only a further
    // line is refused.
    if (record.lines.size() == kMaxRecordLines) {
      result.error = Line(record.source_line) + ": the record has no \"~\" within its first " +
                     std::to_string(kMaxRecordLines + 1) + " lines";
      return result;
    }
    record.lines.emplace_back(line);
  }
  // Still nonzero here when a record was begun but not ended; blank lines after the last "~" do
  // not begin one.
  if (record.source_line != 0) {
    // Lines cut off after the last "~", unless they are only blank.
    bool blank = true;
    for (const std::string& line : record.lines) blank = blank && line.empty();
    if (!blank) {
      result.error = Line(record.source_line) + ": the last record has no \"~\" after it";
      return result;
    }
  }
  result.records = std::move(records);
  return result;
}

RecordsRead RecordsFromCsv(const std::vector<CsvRow>& rows, bool first_row_is_heading) {
  RecordsRead result;
  std::vector<RecordLines> records;
  for (size_t i = first_row_is_heading ? 1 : 0; i < rows.size(); ++i) {
    const CsvRow& row = rows[i];
    RecordLines record;
    record.source_line = row.line;
    record.one_line = true;
    // Empty cells at the end are dropped next, but those in the middle stay so that later cells
    // keep their place: "a", "", "b", "" becomes three lines.
    for (const std::string& field : row.fields) record.lines.emplace_back(Trimmed(field));
    while (!record.lines.empty() && record.lines.back().empty()) record.lines.pop_back();
    if (record.lines.empty()) continue;  // a row of empty cells, as spreadsheets leave
    if (record.lines.size() > kMaxRecordLines) {
      result.error = Line(row.line) + ": more than " + std::to_string(kMaxRecordLines) + " columns";
      return result;
    }
    for (const std::string& line : record.lines) {
      // A quoted CSV cell can hold a line break. Each cell becomes one line of the file, so a
      // break would push the cells after it one line down.
      if (line.find_first_of("\r\n") != std::string::npos) {
        result.error = Line(row.line) + ": a cell holds a line break";
        return result;
      }
      if (line == "~") {
        result.error = Line(row.line) + ": a cell is \"~\", which would end the record";
        return result;
      }
    }
    records.push_back(std::move(record));
  }
  result.records = std::move(records);
  return result;
}

// Reports the first record that is too short; for CSV the count is taken after empty cells at the
// end were dropped.
std::string CheckRecordLength(const std::vector<RecordLines>& records, size_t min_lines,
                              const char* what) {
  for (const RecordLines& record : records) {
    if (record.lines.size() < min_lines) {
      return Line(record.source_line) + ": " + what;
    }
  }
  return "";
}

std::string RecordFileText(const std::vector<RecordLines>& records) {
  std::string text;
  for (const RecordLines& record : records) {
    // A record of a and b becomes three lines: a, b and "~". UploadLineOf relies on this count, so
    // the two must change together.
    for (const std::string& line : record.lines) text += line + "\r\n";
    text += "~\r\n";
  }
  return text;
}

namespace {

// The upload's line that line file_line (from 1) of RecordFileText(records) came from.
size_t UploadLineOf(const std::vector<RecordLines>& records, size_t file_line) {
  size_t first = 1;
  for (const RecordLines& record : records) {
    const size_t count = record.lines.size() + 1;  // and its "~"
    if (file_line < first + count) {
      if (record.one_line || record.lines.empty()) return record.source_line;
      // The min gives the "~" line the record's last line. The test above has ruled out an empty
      // record, where size() - 1 would wrap round.
      return record.source_line + std::min(file_line - first, record.lines.size() - 1);
    }
    first += count;
  }
  return file_line;
}

}  // namespace

RecordFile MakeRecordFile(std::string_view bytes, UploadEncoding encoding,
                          const std::function<RecordsRead(const std::string& utf8)>& read_records,
                          const std::string& store_encoding) {
  RecordFile file;
  UploadedText text = ReadUploadedText(bytes, encoding);
  if (!text.utf8) {
    file.error = text.error;
    return file;
  }
  // Set before the records are read, so a later error still comes with the encoding the upload was
  // read in.
  file.read_as = text.encoding;
  RecordsRead read = read_records(*text.utf8);
  if (!read.records) {
    file.error = read.error;
    return file;
  }
  // Moved into file before encoding, because the error message below needs the records to find the
  // upload's line.
  file.records = std::move(*read.records);
  StoreEncodedText encoded = EncodeForStore(RecordFileText(file.records), store_encoding);
  if (!encoded.bytes) {
    // A code point of 0 means that the failure is not about one character, so the encoder's own
    // message is used and no line is looked up.
    file.error = encoded.code_point == 0
                     ? encoded.error
                     : NoFormMessage(encoded.code_point,
                                     Line(UploadLineOf(file.records, encoded.line)), store_encoding);
    return file;
  }
  file.bytes = std::move(*encoded.bytes);
  return file;
}

}  // namespace ludora

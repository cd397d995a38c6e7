// Result files from uploads, and their preview through the inquiry's own reading.
#include "console/result_publish.h"

#include <algorithm>
#include <map>
#include <optional>

#include "console/csv_rows.h"
#include "console/publish_names.h"
#include "console/record_text.h"
#include "data/result_records.h"
#include "data/store_layout.h"
#include "data/store_writer.h"

namespace ludora {
namespace {

// Notes beyond this many are summed up in one more.
constexpr size_t kMostNotes = 20;

// Keeps the list at kMostNotes entries and only counts what comes after; PrepareResults turns the
// count into a closing note. The note that ReadRecords pushes itself takes a place too: with that
// one and 25 from the preview, 20 are kept and the closing note says "and 6 more such".
void AddNote(std::vector<std::string>* notes, size_t* left_out, std::string note) {
  if (notes->size() < kMostNotes) {
    notes->push_back(std::move(note));
  } else {
    ++*left_out;
  }
}

std::string Line(size_t line) { return "line " + std::to_string(line); }

// The upload's records, checked; the codes made upper case as the inquiry compares them.
RecordsRead ReadRecords(const ResultUpload& upload, const std::string& utf8,
                        std::vector<std::string>* notes) {
  RecordsRead read;
  if (upload.format == ResultFormat::kCsv) {
    CsvRows rows = ReadCsv(utf8);
    if (!rows.rows) {
      read.error = rows.error;
      return read;
    }
    read = RecordsFromCsv(*rows.rows, upload.csv_heading);
  } else {
    read = RecordsFromText(utf8);
  }
  if (!read.records) return read;
  if (read.records->empty()) {
    read.error = "the upload holds no results";
  } else {
    // The loop below takes lines[1] unchecked, so shorter records have to be turned away first.
    read.error = CheckRecordLength(*read.records, 4,
                                   upload.format == ResultFormat::kCsv
                                       ? "a result needs four columns: rank, code, name and result"
                                       : "a result needs four lines: rank, code, name and result");
  }
  if (!read.error.empty()) {
    read.records.reset();
    return read;
  }
  size_t raised = 0;
  std::string example;
  // The codes are changed in place, before MakeRecordFile turns the records into bytes, so the
  // capitals are what the file holds.
  for (RecordLines& record : *read.records) {
    std::string& code = record.lines[1];
    if (code.empty()) {
      read.error = Line(record.source_line) + ": a result has no code";
      read.records.reset();
      return read;
    }
    std::string upper = ResultCodeAsAsked(code);
    if (upper != code) {
      // Only the first changed code becomes the example: for ab12, cd34 and EF56 the note counts 2
      // and says "ab12 is stored as AB12".
      if (raised++ == 0) example = code + " is stored as " + upper;
      code = std::move(upper);
    }
  }
  if (raised > 0) {
    notes->push_back(std::to_string(raised) +
                     " codes hold small letters and are stored in capitals, as the inquiry "
                     "looks them up (" + example + ")");
  }
  return read;
}

}  // namespace

PreparedResults PrepareResults(const StoreRoot& store, const ResultUpload& upload) {
  PreparedResults prepared;
  std::optional<char> letter = ResultLetter(upload.letter);
  prepared.error = CheckEventDate(upload.date);
  // Each check runs only while error is still empty, so the first fault found is the one reported.
  // letter may be dereferenced only after the return below.
  if (prepared.error.empty()) prepared.error = CheckEventNumber(upload.numnum);
  if (prepared.error.empty() && !letter) prepared.error = "the result file must be one of A to H";
  if (!prepared.error.empty()) return prepared;
  const std::string event = EventKey(upload.date, upload.numnum);
  const std::string& encoding = store.Config().text_encoding;
  prepared.store_path = ResultFile(event, *letter);

  RecordFile file = MakeRecordFile(
      upload.bytes, upload.encoding,
      [&](const std::string& utf8) { return ReadRecords(upload, utf8, &prepared.notes); }, encoding);
  if (!file.error.empty()) {
    prepared.error = std::move(file.error);
    // ReadRecords may have left its note about capitals before the text failed to fit the store's
    // encoding; a refused upload carries its error alone.
    prepared.notes.clear();
    return prepared;
  }
  prepared.read_as = file.read_as;
  const std::vector<RecordLines>& records = file.records;
  prepared.file_bytes = std::move(file.bytes);
  prepared.replaces = static_cast<bool>(store.OpenFile(prepared.store_path));

  // The preview: the file's bytes read back as the inquiry reads them, each code asked as
  // the inquiry asks it, the files of earlier letters first.
  const std::string file_text = StoreTextToUtf8(prepared.file_bytes, encoding);
  std::map<char, std::string> earlier;
  for (char other : kResultFileLetters) {
    // For file C, A and B are read if they are there; for file A, none. The stored file of this
    // same letter is not read, since the upload would replace it.
    if (other == *letter) break;
    if (std::optional<std::string> stored = store.ReadText(ResultFile(event, other))) {
      earlier.emplace(other, std::move(*stored));
    }
  }
  std::map<std::string, size_t> first_line_of_code;
  size_t left_out = 0;
  ResultRecordReader reader(file_text);
  size_t index = 0;
  while (std::optional<ResultRecord> record = reader.Next()) {
    ResultPreviewRecord shown;
    // Records come back in the order they were written, so the position links each to its line in
    // the upload; 0 stands for no known line.
    shown.source_line = index < records.size() ? records[index].source_line : 0;
    ++index;
    shown.rank = (*record)[0];
    shown.code = (*record)[1];
    shown.name = (*record)[2];
    shown.result = LeadingEncodedBytes((*record)[3], kShownResultBytes, encoding);
    std::optional<char> answered_by;
    // The map is walked in letter order, so the first hit is the earliest file that has the code.
    for (const auto& [other, other_text] : earlier) {
      if (FindResultSentence(other_text, shown.code, encoding)) {
        answered_by = other;
        break;
      }
    }
    const auto [first, is_first] = first_line_of_code.emplace(shown.code, shown.source_line);
    if (answered_by) {
      AddNote(&prepared.notes, &left_out,
              Line(shown.source_line) + ": code " + shown.code + " is answered from result file " +
                  std::string(1, *answered_by) + ", which the inquiry searches first");
    } else if (!is_first) {
      AddNote(&prepared.notes, &left_out,
              Line(shown.source_line) + ": code " + shown.code + " is on " + Line(first->second) +
                  " too, and the inquiry answers with that one only");
    } else {
      shown.answered = true;
      // No earlier record of this file has the code, so the search of the whole text answers with
      // this one.
      shown.sentence = FindResultSentence(file_text, shown.code, encoding).value_or("");
    }
    prepared.records.push_back(std::move(shown));
  }
  if (left_out > 0) prepared.notes.push_back("and " + std::to_string(left_out) + " more such");
  return prepared;
}

PreparedResults PublishResults(const StoreRoot& store, const ResultUpload& upload) {
  PreparedResults prepared = PrepareResults(store, upload);
  // A failed write sets error but leaves the records and notes of the preview in place.
  if (prepared.ok()) prepared.error = ReplaceStoreFile(store, prepared.store_path, prepared.file_bytes);
  return prepared;
}

std::string RemoveResults(const StoreRoot& store, std::string_view date, std::string_view numnum,
                          std::string_view letter) {
  std::optional<char> file = ResultLetter(letter);
  std::string error = CheckEventDate(date);
  if (error.empty()) error = CheckEventNumber(numnum);
  if (error.empty() && !file) error = "the result file must be one of A to H";
  // No file is touched until all three parts are valid, and *file below relies on this return.
  if (!error.empty()) return error;
  return RemoveStoreFile(store, ResultFile(EventKey(date, numnum), *file));
}

}  // namespace ludora

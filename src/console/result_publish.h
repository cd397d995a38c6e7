// Publishing an event's result file: the list that "protocolinquiry" searches when a
// participant asks for a result by code. An upload is a text in the result layout (rank,
// code, name, result, up to five more lines, "~", per participant) or a CSV with one row
// per participant in that order, in UTF-8 or GBK; it becomes result file A to H of the
// event, in `store.text_encoding`.
//
// Prepare first, show the preview, publish on the organiser's word: publishing prepares
// again from the same upload, so what is written is what was shown. The preview is made
// by reading the prepared file's bytes back through the inquiry's own functions.
//
// Plain functions of their arguments and the store: thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console/upload_text.h"
#include "data/store_root.h"

namespace ludora {

enum class ResultFormat { kText, kCsv };

// What a page hands over from its form.
struct ResultUpload {
  std::string date;    // the event: "YYYYMMDD" ...
  std::string numnum;  // ... and its number (1 to 4 digits)
  std::string letter;  // which of the event's result files, "A" to "H"
  ResultFormat format = ResultFormat::kText;
  UploadEncoding encoding = UploadEncoding::kDetect;
  bool csv_heading = true;  // kCsv: the first row names the columns and is no result
  std::string_view bytes;   // the uploaded file (or the pasted text), as sent
};

// One record as the inquiry will read it.
struct ResultPreviewRecord {
  size_t source_line = 0;  // where it starts in the upload
  std::string rank, code, name;
  std::string result;    // as much as the inquiry shows
  std::string sentence;  // the inquiry's answer to this code, when it is this record's
  // False when the inquiry answers this code with another record: an earlier one of this
  // file, or one of a result file with an earlier letter.
  bool answered = false;
};

struct PreparedResults {
  std::string error;       // why the upload is refused; "" when it can be published
  std::string store_path;  // the result file it becomes
  bool replaces = false;   // a result file is there now and will be replaced
  std::string read_as;     // the encoding the upload was read in
  std::string file_bytes;  // the file, in the store's encoding
  std::vector<ResultPreviewRecord> records;
  std::vector<std::string> notes;  // what the organiser should know before publishing

  bool ok() const { return error.empty(); }
};

// Checks and converts the upload, and previews it against the event's other result files.
PreparedResults PrepareResults(const StoreRoot& store, const ResultUpload& upload);

// PrepareResults, then writes the file (atomically, replacing one that is there). error
// is set when the upload is refused or the file could not be written; nothing is written
// then.
PreparedResults PublishResults(const StoreRoot& store, const ResultUpload& upload);

// Removes result file letter of the event; "" when it is gone (also when it was never
// there), else why not.
std::string RemoveResults(const StoreRoot& store, std::string_view date, std::string_view numnum,
                          std::string_view letter);

}  // namespace ludora

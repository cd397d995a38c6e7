// Result files: the records of ten lines that participants' results are stored in, the
// short form of a result that the replies carry, and the sentence "protocolinquiry"
// answers with. The console's preview of a result file is made by these same functions,
// so it shows what the mini-program will show.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "data/line_groups.h"
#include "data/store_root.h"

namespace ludora {

// One record of a result file. Lines: 0 rank, 1 participant's code, 2 name, 3 result,
// 4 to 8 anything, and the closing "~" as the last line read. Slots after the last line
// read are empty.
using ResultRecord = std::array<std::string, 10>;

// Reads the records of a result file's text one after the other. A line ends at a line
// feed (a carriage return right before it is dropped); the last line needs none. A
// record ends after a line that is exactly "~" (the first line included) or after its
// tenth line, whichever comes first; the line after a tenth line without "~" starts the
// next record. A record that the end of the text cuts short is never returned.
class ResultRecordReader {
 public:
  // text must outlive the reader.
  explicit ResultRecordReader(std::string_view text) : lines_(text) {}

  // The next complete record, or nullopt once the text is used up.
  std::optional<ResultRecord> Next();

 private:
  LineReader lines_;
};

// The longest run of whole characters from the start of utf8 that takes at most
// max_bytes bytes in encoding (the encoding the text was stored in), so a record's
// result is cut where it was cut in the file and never inside a character.
std::string LeadingEncodedBytes(std::string_view utf8, size_t max_bytes,
                                const std::string& encoding);

// How much of a record's result the replies show, in bytes of the stored encoding.
inline constexpr size_t kShownResultBytes = 8;

// A participant's code as the inquiry compares it: its ASCII letters in upper case
// (result files hold codes in upper case; other characters stay as they are).
std::string ResultCodeAsAsked(std::string code);

// The inquiry's sentence for record: name, "  第", rank, "名  成绩" and the shown part
// of the result. encoding is the one the result file is stored in.
std::string ResultSentence(const ResultRecord& record, const std::string& encoding);

// The sentence of the first record of a result file's UTF-8 text whose code (line 2) is
// code, compared byte for byte; nullopt when no record holds it.
std::optional<std::string> FindResultSentence(std::string_view text, const std::string& code,
                                              const std::string& encoding);

struct StoredResult {
  char letter = 0;  // of the result file that answered
  std::string sentence;
};

// The first record holding code in the result files of event (a date and numnum run
// together), tried in the order of their letters; a file that cannot be read is
// skipped. nullopt when none holds it.
std::optional<StoredResult> FindStoredResult(const StoreRoot& store, std::string_view event,
                                             const std::string& code);

}  // namespace ludora

// Result files: the records of ten lines that participants' results are stored in, and
// the short form of a result that the replies carry.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "handlers/media/line_groups.h"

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

}  // namespace ludora

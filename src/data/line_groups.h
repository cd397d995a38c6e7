// The line groups that track files and notices store their records in: lines of text
// collected into ten reusable slots, a group closed by a line that is exactly "~".
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace ludora {

// Reads text line by line. A line ends at a line feed, which is not part of it, and a
// carriage return right before the line feed is dropped with it; the last line needs no
// line feed. Text that ends in a line feed has no further, empty line after it.
class LineReader {
 public:
  // text must outlive the reader.
  explicit LineReader(std::string_view text) : rest_(text) {}

  // Stores the next line in *line and returns true; once the text is exhausted, stores
  // "" and returns false.
  bool Next(std::string* line);

 private:
  std::string_view rest_;
};

inline constexpr size_t kLineGroupSlots = 10;
using LineGroupSlots = std::array<std::string, kLineGroupSlots>;

// Reads the complete line groups of text, in order. A group starts with any line (a
// first line "~" is just a value) and ends with the first of its next nine lines that is
// exactly "~". A group whose "~" does not come within those nine lines is dropped, and
// the line after them starts the next group; a group that the end of the text cuts short
// is dropped too. The slots after a group's "~" are empty.
class LineGroupReader {
 public:
  // text must outlive the reader.
  explicit LineGroupReader(std::string_view text) : lines_(text) {}

  // Moves to the next complete group; false once the text is finished.
  bool Next();

  // The slots of the current group: slot 0 its first line, slot 1 the next, ...
  const LineGroupSlots& Slots() const { return slots_; }

 private:
  LineReader lines_;
  LineGroupSlots slots_;
};

}  // namespace ludora

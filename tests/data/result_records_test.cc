// The record reader of result files and the short form of a result.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "data/result_records.h"

namespace ludora {
namespace {

using Lines = std::vector<std::string>;

// The records of text, each cut down to the lines that were read into it.
std::vector<Lines> ReadAll(const std::string& text) {
  std::vector<Lines> records;
  ResultRecordReader reader(text);
  while (std::optional<ResultRecord> record = reader.Next()) {
    // All slots of the record are copied and the empty ones at the end dropped, so a case lists
    // only the lines it expects. Empty lines before a non-empty one stay: "\n\n~\n" gives "", "",
    // "~".
    Lines lines(record->begin(), record->end());
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    records.push_back(lines);
  }
  return records;
}

struct RecordCase {
  const char* name;
  std::string text;
  std::vector<Lines> records;
};

TEST(ResultRecordReader, SplitsRecords) {
  const std::vector<RecordCase> cases = {
      {"two records", "1\nA1\nann\n01:02:03\n~\n2\nA2\nbob\n01:05:00\n~\n",
       {{"1", "A1", "ann", "01:02:03", "~"}, {"2", "A2", "bob", "01:05:00", "~"}}},
      {"carriage returns before line feeds are dropped", "1\r\nA1\r\n~\r\n2\r\n~",
       {{"1", "A1", "~"}, {"2", "~"}}},
      {"last line without line feed", "1\nA1\n~", {{"1", "A1", "~"}}},
      {"a first line ~ ends its record at once", "~\n1\nA1\n~\n", {{"~"}, {"1", "A1", "~"}}},
      {"ten lines without ~ are a record, the eleventh starts the next",
       "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\n~\n",
       {{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, {"k", "l", "~"}}},
      {"a ~ as tenth line ends the record", "1\n2\n3\n4\n5\n6\n7\n8\n9\n~\nx\n~\n",
       {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "~"}, {"x", "~"}}},
      {"ten lines ending the text are a complete record", "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n",
       {{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}}},
      {"a record cut short by the end is dropped", "1\nA1\n~\n2\nA2\nbob\n", {{"1", "A1", "~"}}},
      {"only a cut-short record", "1\nA1\n", {}},
      {"\"~ \" and \" ~\" do not end a record", "1\n~ \n ~\n~\n", {{"1", "~ ", " ~", "~"}}},
      {"empty lines are lines", "\n\n~\n", {{"", "", "~"}}},
      {"empty text", "", {}},
  };
  // The text ends up in a failure only as its case name, because the raw text is full of line
  // ends.
  for (const RecordCase& c : cases) {
    EXPECT_EQ(ReadAll(c.text), c.records) << c.name;
  }
}

// The first record fills six slots and the second only one, so a reader that reused its slots
// without clearing them would still show "A1" to "~" in slots 1 to 5.
TEST(ResultRecordReader, EverySlotIsClearedBetweenRecords) {
  ResultRecordReader reader("1\nA1\nann\n01:02:03\nx\n~\n~\n");
  ASSERT_TRUE(reader.Next().has_value());
  std::optional<ResultRecord> second = reader.Next();
  ASSERT_TRUE(second.has_value());
  // The whole record is compared here, not the shortened form ReadAll gives, so every one of the
  // ten slots is checked.
  EXPECT_EQ(*second, (ResultRecord{"~", "", "", "", "", "", "", "", "", ""}));
  EXPECT_FALSE(reader.Next().has_value());
}

TEST(LeadingEncodedBytes, FirstEightUtf8BytesNeverSplittingACharacter) {
  // The limit counts bytes, not characters. Seven digits and a three-byte character make ten
  // bytes, and byte 8 would be the first of that character, so only the digits remain. One literal
  // is split before "9" because a hex escape takes in every hex digit that follows it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"01:02:03.45", "01:02:03"},
      {"01:02:03", "01:02:03"},
      {"1:02:03", "1:02:03"},
      {"", ""},
      {"1234567\xe5\x85\xad", "1234567"},       // 六 would be cut after its first byte
      {"12345\xe5\x85\xad" "9", "12345\xe5\x85\xad"},  // 六 ends exactly at byte 8
      {"\xe6\x88\x90\xe7\xbb\xa9\xe4\xbc\x98", "\xe6\x88\x90\xe7\xbb\xa9"},  // 成绩优 -> 成绩
  };
  for (const auto& [result, expected] : cases) {
    EXPECT_EQ(LeadingEncodedBytes(result, 8, "UTF-8"), expected) << result;
  }
}

}  // namespace
}  // namespace ludora

// Lines and line groups of store text files: line ends, the "~" rule, over-long and
// cut-short groups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/line_groups.h"

namespace ludora {
namespace {

using Group = std::vector<std::string>;

std::vector<std::string> AllLines(const std::string& text) {
  LineReader reader(text);
  std::vector<std::string> lines;
  std::string line;
  while (reader.Next(&line)) lines.push_back(line);
  EXPECT_EQ(line, "");  // an exhausted reader yields an empty line
  return lines;
}

// The groups of text, each as its slots up to and including the closing "~".
std::vector<Group> AllGroups(const std::string& text) {
  LineGroupReader reader(text);
  std::vector<Group> groups;
  while (reader.Next()) {
    const LineGroupSlots& slots = reader.Slots();
    Group group = {slots[0]};
    for (size_t i = 1; i < slots.size(); ++i) {
      group.push_back(slots[i]);
      if (slots[i] == "~") break;
    }
    groups.push_back(group);
  }
  return groups;
}

// Nine lines that are not "~".
std::string NineLines() {
  std::string text;
  for (int i = 1; i <= 9; ++i) text += "x" + std::to_string(i) + "\n";
  return text;
}

TEST(LineReaderTest, SplitsAtLineFeedsAndDropsOnlyTheCarriageReturnBeforeOne) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\n\nb", {"a", "", "", "b"}},
      {"\r\n", {""}},
      {"a\rb\n", {"a\rb"}},    // a carriage return inside a line stays
      {"a\r", {"a\r"}},        // and so does one that no line feed follows
      {"a\r\r\n", {"a\r"}},    // only the one right before the line feed goes
  };
  for (const Case& c : cases) EXPECT_EQ(AllLines(c.text), c.lines) << c.text;
}

TEST(LineGroupReaderTest, FindsTheCompleteGroupsOfAText) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<Group> groups;
  };
  const Case cases[] = {
      {"two groups", "120.1\n30.2\n~\n120.3\n30.4\n~\n",
       {{"120.1", "30.2", "~"}, {"120.3", "30.4", "~"}}},
      {"line feeds with carriage returns", "120.1\r\n30.2\r\n~\r\n120.3\r\n30.4\r\n~\r\n",
       {{"120.1", "30.2", "~"}, {"120.3", "30.4", "~"}}},
      {"no line feed after the last ~", "1\n2\n~", {{"1", "2", "~"}}},
      {"extra lines before the ~", "1\n2\n08:00\n55\n~\n", {{"1", "2", "08:00", "55", "~"}}},
      {"~ as the tenth line closes", "a\n" + NineLines().substr(3) + "~\n",
       {{"a", "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9", "~"}}},
      {"~ as the eleventh line starts the next group", "a\n" + NineLines() + "~\nb\n~\n",
       {{"~", "b", "~"}}},
      {"a first line ~ is a value", "~\n5\n~\n", {{"~", "5", "~"}}},
      {"a group of two lines", "5\n~\n", {{"5", "~"}}},
      {"~ with a blank does not close", "1\n~ \n2\n~\n", {{"1", "~ ", "2", "~"}}},
      {"~ after a blank does not close", "1\n ~\n2\n~\n", {{"1", " ~", "2", "~"}}},
      {"a ~ with a lone carriage return does not close", "1\n~\r2\n~\n", {{"1", "~\r2", "~"}}},
      {"the end cuts the last group short", "1\n2\n~\n3\n4\n", {{"1", "2", "~"}}},
      {"a cut-short group ending in ~ and a blank", "1\n2\n~ ", {}},
      {"empty lines are lines", "\n\n~\n", {{"", "", "~"}}},
      {"empty text", "", {}},
      {"a file of one ~", "~\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(AllGroups(c.text), c.groups) << c.label;
}

TEST(LineGroupReaderTest, SlotsAfterTheClosingTildeHoldNothingOfAnEarlierGroup) {
  LineGroupReader reader("1\nA01\nLi Lei\n00:41:10\n~\n2\n~\n");
  ASSERT_TRUE(reader.Next());
  ASSERT_TRUE(reader.Next());
  EXPECT_EQ(reader.Slots()[0], "2");
  EXPECT_EQ(reader.Slots()[1], "~");
  for (size_t slot = 2; slot < kLineGroupSlots; ++slot) EXPECT_EQ(reader.Slots()[slot], "") << slot;
  EXPECT_FALSE(reader.Next());
}

}  // namespace
}  // namespace ludora

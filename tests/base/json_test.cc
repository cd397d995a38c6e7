// JSON strings, lists and objects: escapes, the empty list, and exact bytes.
#include "base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace ludora {
namespace {

// One row of the escaping table: text goes into JsonString, and json is the whole expected result,
// surrounding quotes included.
struct EscapeCase {
  std::string text;
  std::string json;
};

TEST(JsonStringTest, EscapesWhatJsonRequiresAndNothingElse) {
  // The NUL row passes its length, 8, because a std::string built from the bare literal would end
  // at "nul". DEL and bytes that are not valid UTF-8 must come out unchanged.
  const EscapeCase cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\ftp\a.jpg)", R"("C:\\ftp\\a.jpg")"},
      {"\\\"", R"("\\\"")"},
      {"a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
      {std::string("nul\0here", 8), R"("nul\u0000here")"},
      {"\x01\x1f\x1b", R"("\u0001\u001f\u001b")"},
      {"/ ' < > & \x7f", "\"/ ' < > & \x7f\""},
      {"黄河骑行 🏃", "\"黄河骑行 🏃\""},
      {"\xff\xfe broken utf-8", "\"\xff\xfe broken utf-8\""},
  };
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(JsonString(c.text), c.json) << "text: " << c.text;
  }
}

TEST(JsonListTest, EmptyListIsOpeningAndClosingOnly) {
  const std::string body = JsonList("pn").Finish();
  EXPECT_EQ(body, R"({"pn":[]})");
  EXPECT_EQ(body.size(), 9u);
}

TEST(JsonListTest, ItemsAreJoinedByCommasInOrder) {
  JsonList list("grouparray");
  // AddItem takes finished JSON and inserts it as it stands, so plain text has to go through
  // JsonString first, while an object or number goes in directly.
  list.AddItem(JsonString("男子组"));
  list.AddItem(JsonString(""));
  list.AddItem(R"({"a":"1"})");
  EXPECT_EQ(list.Finish(), R"({"grouparray":["男子组","",{"a":"1"}]})");

  list.AddItem("7");  // Finish leaves the list open for more items
  EXPECT_EQ(list.Finish(), R"({"grouparray":["男子组","",{"a":"1"},7]})");
}

TEST(JsonObjectTest, MembersInCallOrderWithoutBlanks) {
  JsonObject item;
  // Values come out as JSON strings even when they look like a boolean or number: "100", not 100.
  item.Add("checked", "true").Add("name", "X").Add("fee", "100").Add("competitionid", "7");
  EXPECT_EQ(item.Finish(), R"({"checked":"true","name":"X","fee":"100","competitionid":"7"})");
}

TEST(JsonObjectTest, ValuesAreEscapedAndEmptyObjectIsBraces) {
  EXPECT_EQ(JsonObject().Finish(), "{}");
  // Unlike AddItem, Add quotes and escapes the value itself, so callers pass raw text; an empty
  // value keeps its member.
  EXPECT_EQ(JsonObject().Add("name", "a \"quoted\"\nname\\").Add("fee", "").Finish(),
            R"({"name":"a \"quoted\"\nname\\","fee":""})");
}

}  // namespace
}  // namespace ludora

// Tests for taking parameter values out of a request target.
#include "data/query_params.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <utility>
#include <ostream>
#include <string>

namespace ludora {
namespace {

// The key may be given bare or with its "=". In value, nullopt means the key was not found, while
// "" means it was found with nothing after it.
struct ExtractCase {
  const char* name;
  std::string target;
  std::string key;
  std::optional<std::string> value;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ExtractCase& c, std::ostream* out) { *out << c.name; }

class ExtractParamTest : public testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractParamTest, FindsValue) {
  const ExtractCase& c = GetParam();
  EXPECT_EQ(ExtractParam(c.target, c.key), c.value);
}

// A bare key skips one character after itself, whichever it is; a key ending in "=" is followed
// directly by its value. The value runs to the next "&" or to the end. The search is plain text:
// "openid" is first found inside "xopenid=1", which gives "1".
INSTANTIATE_TEST_SUITE_P(
    ExtractParam, ExtractParamTest,
    testing::Values(
        ExtractCase{"BareKey", "/protocolgrouplist?competitionid=12&", "competitionid", "12"},
        ExtractCase{"KeyWithEquals", "/x?pagenum=3&date=2024-05-01&", "date=", "2024-05-01"},
        ExtractCase{"EmptyValueIsFound", "/x?date=&pagenum=1&", "date=", ""},
        ExtractCase{"BareKeySkipsAnySeparator", "/x?competitionid:12&", "competitionid", "12"},
        ExtractCase{"FirstOccurrenceEvenInsideAnotherKey", "/x?xopenid=1&openid=2&", "openid",
                    "1"},
        ExtractCase{"PercentEscapesKept", "/x?enrollname=%E5%A4%AB+%2C&", "enrollname",
                    "%E5%A4%AB+%2C"},
        ExtractCase{"AbsentKey", "/x?competitionid=12&", "date=", std::nullopt},
        ExtractCase{"CaseMatters", "/x?Date=1&", "date=", std::nullopt},
        ExtractCase{"ValueRunsToEnd", "/x?pagenum=7", "pagenum=", "7"},
        ExtractCase{"BareKeyAtEnd", "/x?a=1&openid", "openid", ""},
        ExtractCase{"BareKeyWithOnlySeparatorAtEnd", "/x?openid=", "openid", ""},
        ExtractCase{"KeyWithEqualsAtEnd", "/x?date=", "date=", ""},
        ExtractCase{"EmptyTarget", "", "date=", std::nullopt}),
    [](const testing::TestParamInfo<ExtractCase>& info) { return info.param.name; });

TEST(ParseLeadingIntegerTest, ReadsLikeAtoi) {
  // Leading white space is skipped, one sign may follow, and reading stops at the first non-digit,
  // so "- 4" gives 0. Leading zeros do not mean octal. Numbers out of range stop at INT_MAX or
  // INT_MIN, a case where atoi itself promises nothing.
  const std::pair<std::string, int> cases[] = {
      {"", 0},           {"abc", 0},          {"7", 7},
      {"2abc", 2},       {"  12", 12},        {"\t\n3", 3},
      {"-1", -1},        {"+4", 4},           {"- 4", 0},
      {"00009", 9},      {"1 2", 1},          {"99999999999999999999", INT_MAX},
      {"-99999999999999999999", INT_MIN},     {"-2147483648", INT_MIN}};
  for (const auto& [text, value] : cases) EXPECT_EQ(ParseLeadingInteger(text), value) << text;
}

}  // namespace
}  // namespace ludora

// Which stored texts may stand unquoted in a JSON reply as numbers.
#include <gtest/gtest.h>

#include "handlers/media/json_number.h"

namespace ludora {
namespace {

TEST(JsonNumberTest, AcceptsExactlyTheJsonNumberGrammar) {
  struct Case {
    const char* text;
    bool number;
  };
  // Digits are required on both sides of the point and after the exponent, hence "1.", ".5" and
  // "1e+" fail. The last text starts with a valid number, so the whole text has to match:
  // unquoted, it would close the object and array around it and add a key "x".
  const Case cases[] = {
      {"0", true},       {"120", true},      {"-0", true},      {"120.123456", true},
      {"-33.8", true},   {"1e5", true},      {"1E+05", true},   {"2.5e-3", true},
      {"", false},       {"-", false},       {"+1", false},     {"01", false},
      {"-01.5", false},  {".5", false},      {"1.", false},     {"1.e3", false},
      {"1e", false},     {"1e+", false},     {" 1", false},     {"1 ", false},
      {"1,5", false},    {"0x1F", false},    {"NaN", false},    {"Infinity", false},
      {"1.2.3", false},  {"12a", false},     {"~", false},      {"1}],\"x\":[{", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsJsonNumber(c.text), c.number) << '"' << c.text << '"';
}

}  // namespace
}  // namespace ludora

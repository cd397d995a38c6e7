// Masked telephone and ID-card numbers: the ends kept, one "*" per hidden character.
#include <gtest/gtest.h>

#include "console/enrollment_list.h"

namespace ludora {
namespace {

TEST(MaskedNumberTest, KeepsThreeAndFourCharactersOfWhatIsLongEnough) {
  const struct {
    const char* text;
    const char* masked;
  } cases[] = {
      {"13800138000", "138****8000"},
      {"11010519491231002X", "110***********002X"},
      {"12345678", "123*5678"},
      {"1234567", "*******"},
      {"", ""},
      {"+86 138 0013 8000", "+86**********8000"},
      {"一二三四五六七八", "一二三*五六七八"},  // characters, not bytes
  };
  for (const auto& c : cases) EXPECT_EQ(MaskedNumber(c.text), c.masked) << c.text;
}

}  // namespace
}  // namespace ludora

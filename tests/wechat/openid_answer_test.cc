// Reading the openid out of the code-to-session answer without parsing it as JSON.
#include <gtest/gtest.h>

#include <string>

#include "wechat/openid_fetch.h"

namespace ludora {
namespace {

// Runs a table of raw answers through OpenidFromAnswer and compares each result with the exact
// openid expected, an empty string meaning that none was taken.
TEST(OpenidFromAnswerTest, TakesTheValueWithinItsWindow) {
  // With the leading "o" these are 99 and 100 characters long: the longer one is refused whole,
  // not cut short.
  const std::string id99 = "o" + std::string(98, 'x');
  const std::string id100 = "o" + std::string(99, 'x');
  struct Case {
    std::string answer;
    std::string openid;
  };
  const Case cases[] = {
      {R"({"session_key":"k","openid":"oAb-9_","unionid":"u"})", "oAb-9_"},
      {R"({"openid":"first","openid":"second"})", "first"},
      {"{\"openid\":\"" + id99 + "\"}", id99},
      {"{\"openid\":\"" + id100 + "\"}", ""},
      {R"({"openid":""})", ""},
      {R"({"errcode":40029,"errmsg":"invalid code"})", ""},
      {R"({"openid" : "spaced"})", ""},
      {R"({"openid":"unterminated)", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(OpenidFromAnswer(c.answer), c.openid) << c.answer;
}

}  // namespace
}  // namespace ludora

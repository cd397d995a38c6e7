// PaySign against digests computed independently (md5sum).
#include <gtest/gtest.h>

#include "wechat/pay_sign.h"

namespace ludora {
namespace {

// Compares PaySign with known digests for empty, ASCII and Chinese text.
TEST(PaySignTest, UpperCaseHexOfMd5OverTheUtf8Bytes) {
  struct Case {
    std::string text;
    std::string sign;
  };
  const Case cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"appid=wx1&body=enroll&key=K", "D09B2AC433031C4B5476CA29954E268C"},
      {"报名费", "FECF2DD64CF987092BD25EFE3A47446C"},
  };
  for (const Case& c : cases) EXPECT_EQ(PaySign(c.text), c.sign) << c.text;
}

TEST(PaySignTest, HashesEmbeddedZeroBytes) {
  // The length of 3 keeps the zero and the "b" in the string. Hashing that stopped at the zero
  // would give the digest of "a".
  EXPECT_NE(PaySign(std::string("a\0b", 3)), PaySign("a"));
}

}  // namespace
}  // namespace ludora

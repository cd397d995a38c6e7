// Fees in fen: what counts as a fee WeChat Pay can be asked to charge, and how catalogue
// prices turn into fen. A fee read too loosely ("1.5", "0100", "-1") is a price check
// that can be walked around.
#include "payments/fee.h"

#include <gtest/gtest.h>

#include <optional>

#include "payments/notify_listener.h"

namespace ludora {
namespace {

TEST(FeeTest, WholeFenTakesOnlyPlainWholeNumbers) {
  const struct {
    const char* text;
    std::optional<int64_t> fen;
  } cases[] = {
      {"100", 100},  {"1", 1},          {"0", 0},
      {"", {}},      {"abc", {}},       {"1.5", {}},
      {"-100", {}},  {"+100", {}},      {"0100", {}},
      {" 100", {}},  {"1e2", {}},       {"99999999999", 99999999999},
      {"9999999999999", {}},  // beyond any fee, and beyond what a column sum should meet
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WholeFen(c.text), c.fen) << '"' << c.text << '"';
  }
}

TEST(FeeTest, CataloguePricesBecomeFen) {
  const struct {
    const char* price;
    const char* unit;
    std::optional<int64_t> fen;
  } cases[] = {
      {"100", "yuan", 10000},  {"100.5", "yuan", 10050}, {"100.50", "yuan", 10050},
      {"0.01", "yuan", 1},     {" 80 ", "yuan", 8000},   {"080", "yuan", 8000},
      {"1.234", "yuan", {}},   {"1.", "yuan", {}},       {".5", "yuan", {}},
      {"", "yuan", {}},        {"免费", "yuan", {}},      {"-1", "yuan", {}},
      {"150", "fen", 150},     {"1.5", "fen", {}},       {"150", "jiao", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CatalogueFen(c.price, c.unit), c.fen) << '"' << c.price << "\" " << c.unit;
  }
}

TEST(NotifyAnswerTest, IsWeChatPaysAnswerDocument) {
  EXPECT_EQ(NotifyAnswer({true, "OK"}).Xml(),
            "<xml><return_code><![CDATA[SUCCESS]]></return_code>"
            "<return_msg><![CDATA[OK]]></return_msg></xml>");
  EXPECT_EQ(NotifyAnswer({false, "bad signature"}).Xml(),
            "<xml><return_code><![CDATA[FAIL]]></return_code>"
            "<return_msg><![CDATA[bad signature]]></return_msg></xml>");
}

}  // namespace
}  // namespace ludora

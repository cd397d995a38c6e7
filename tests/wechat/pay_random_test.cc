// Nonces and trade numbers: alphabet, lengths, the time prefix, and an even spread.
#include <gtest/gtest.h>

#include <map>

#include "data/millisecond_stamp.h"
#include "wechat/pay_random.h"

namespace ludora {
namespace {

bool AllFromAlphabet(std::string_view text) {
  return text.find_first_not_of(kPayAlphabet) == std::string_view::npos;
}

TEST(PayRandomTest, NonceIs32AlphabetCharactersAndNeverRepeats) {
  const std::string first = MakeNonce();
  const std::string second = MakeNonce();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_TRUE(AllFromAlphabet(first)) << first;
  EXPECT_NE(first, second);
}

TEST(PayRandomTest, TradeNoIsTheLocalTimeThen15RandomCharacters) {
  const std::string before = MillisecondStamp();
  const std::string trade_no = MakeTradeNo();
  const std::string after = MillisecondStamp();

  ASSERT_EQ(trade_no.size(), 32u);
  const std::string stamp = trade_no.substr(0, 17);
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << trade_no;
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);
  EXPECT_TRUE(AllFromAlphabet(trade_no.substr(17))) << trade_no;
}

// Drawn within one millisecond, a nonce and a trade number still share nothing: the
// draws are independent, not replays of a clock-seeded sequence.
TEST(PayRandomTest, DrawsInTheSameMillisecondDiffer) {
  const std::string nonce = MakeNonce();
  const std::string trade_no = MakeTradeNo();
  EXPECT_NE(trade_no.substr(17), nonce.substr(0, 15));
  EXPECT_NE(MakeTradeNo().substr(17), MakeTradeNo().substr(17));
}

// Reducing a random byte modulo 62 would make the first eight characters a quarter more
// likely than the rest; an even spread shows the draw has no such bias.
TEST(PayRandomTest, EveryCharacterIsEquallyLikely) {
  constexpr size_t kPerCharacter = 10000;
  const std::string text = RandomPayText(kPayAlphabet.size() * kPerCharacter);
  ASSERT_EQ(text.size(), kPayAlphabet.size() * kPerCharacter);
  std::map<char, size_t> counts;
  for (char ch : text) ++counts[ch];
  ASSERT_EQ(counts.size(), kPayAlphabet.size());
  size_t least = text.size(), most = 0;
  for (const auto& [ch, count] : counts) {
    least = std::min(least, count);
    most = std::max(most, count);
  }
  // Unbiased, the ratio stays near 1.05 (reaching 1.12 takes a spread of some eleven
  // standard deviations); the modulo bias gives 1.25.
  EXPECT_LT(static_cast<double>(most) / static_cast<double>(least), 1.12);
}

}  // namespace
}  // namespace ludora

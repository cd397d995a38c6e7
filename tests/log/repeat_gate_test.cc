// The repeat gate on its own, with the clock given: which entries are one kind, how long
// a kind stays quiet, and what a sender who varies every message can still get through.
#include "log/repeat_gate.h"

#include <gtest/gtest.h>

#include <string>

namespace ludora {
namespace {

using Clock = RepeatGate::Clock;
using std::chrono::milliseconds;

TEST(RepeatGate, OneEntryOfAKindASecondAndTheHeldCountGoesWithTheNext) {
  RepeatGate gate;
  const Clock::time_point start = Clock::now();
  const std::string refusal = "refused (bad signature), out_trade_no ";
  EXPECT_TRUE(gate.Admit("支付错误", "支付通知：", refusal + "2026051200001", start).goes_out);
  for (int i = 2; i <= 3000; ++i) {
    const auto at = start + milliseconds(i * 900 / 3000);
    EXPECT_FALSE(gate.Admit("支付错误", "支付通知：", refusal + std::to_string(i), at).goes_out);
  }
  const RepeatGate::Verdict later =
      gate.Admit("支付错误", "支付通知：", refusal + "LD77", start + milliseconds(1000));
  EXPECT_TRUE(later.goes_out);
  EXPECT_EQ(later.held_before, 2999u);
  // The count went out with that entry: the next one owes nothing.
  const RepeatGate::Verdict next =
      gate.Admit("支付错误", "支付通知：", refusal + "1", start + milliseconds(2000));
  EXPECT_TRUE(next.goes_out);
  EXPECT_EQ(next.held_before, 0u);
}

// A flood of one kind holds back no other: not another message at the same place, nor
// the same message with another label or at another place.
TEST(RepeatGate, AFloodSilencesNoOtherKind) {
  RepeatGate gate;
  const Clock::time_point now = Clock::now();
  ASSERT_TRUE(gate.Admit("WINSOCK错误", "服务器:", "接收超时(Receive timeout) 错误", now).goes_out);
  ASSERT_TRUE(gate.Admit("支付错误", "支付通知：", "refused (bad signature), out_trade_no 1", now)
                  .goes_out);
  for (int i = 0; i < 100; ++i) {
    gate.Admit("WINSOCK错误", "服务器:", "接收超时(Receive timeout) 错误", now);
    gate.Admit("支付错误", "支付通知：", "refused (bad signature), out_trade_no 1", now);
  }
  const struct {
    const char* label;
    const char* where;
    const char* message;
  } others[] = {
      {"WINSOCK错误", "服务器:", "接受连接(Accept)   错误号：#24"},
      {"WINSOCK错误", "主程序：", "接收超时(Receive timeout) 错误"},
      {"支付错误", "支付通知：", "refused (wrong merchant), out_trade_no 1"},
      {"支付错误", "对账：", "refused (bad signature), out_trade_no 1"},
      {"数据库错误", "服务器:", "接收超时(Receive timeout) 错误"},
  };
  for (const auto& other : others) {
    EXPECT_TRUE(gate.Admit(other.label, other.where, other.message, now).goes_out)
        << other.label << other.where << other.message;
  }
}

TEST(RepeatGate, NumbersAndQuotedValuesDoNotMakeAKind) {
  const struct {
    const char* message;
    const char* shape;
  } cases[] = {
      {"refused (bad signature), out_trade_no 2026LD0512a", "refused (bad signature), out_trade_no #"},
      {"接受连接(Accept)   错误号：#24", "接受连接(Accept)   错误号：##"},
      {"error 1406: Data too long for column 'sportername' at row 1",
       "error #: Data too long for column '#' at row #"},
      {"error 1062: Duplicate entry 'a'b' for key \"x", "error #: Duplicate entry '#'b'#'"},
      {"cannot open a/`x`/b.jpg: Permission denied", "cannot open a/'#'/b.jpg: Permission denied"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageShape(c.message), c.shape) << c.message;
}

// Messages that differ in letters only are kinds of their own, but a place keeps only
// kKindsPerPlace of them: a sender who makes every message new gets at most that many,
// and one more, through in a second.
TEST(RepeatGate, AMessageOfItsOwnEveryTimeStillCannotFloodAPlace) {
  RepeatGate gate;
  const Clock::time_point start = Clock::now();
  auto letters = [](int n) {
    std::string word;
    for (; n > 0; n /= 26) word += static_cast<char>('a' + n % 26);
    return word;
  };
  int out = 0;
  for (int i = 1; i <= 3000; ++i) {
    const std::string message = "refused (bad signature), out_trade_no x" + letters(i);
    out += gate.Admit("支付错误", "支付通知：", message, start + milliseconds(i / 4)).goes_out;
  }
  EXPECT_EQ(out, static_cast<int>(RepeatGate::kKindsPerPlace) + 1);

  // Quiet kinds give their room up to new ones a second later.
  EXPECT_TRUE(gate.Admit("支付错误", "支付通知：", "refused (wrong merchant), out_trade_no 1",
                         start + milliseconds(2000))
                  .goes_out);
}

}  // namespace
}  // namespace ludora

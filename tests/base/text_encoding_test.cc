// Tests for the GBK/UTF-8 conversions and the percent-decoding of request values.
#include "base/text_encoding.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ludora {
namespace {

// Tables of byte strings pin down what the conversions give for good, broken and empty input.
// Three parameterised suites, two for GBK and UTF-8 and one for percent-decoding, share one case
// type whose name becomes the test's name. The tests between and after them cover long text,
// threads, unknown encodings, UTF-8 validity and the strict conversion, which reports the first
// place it fails at instead of substituting.
const std::string kCoupleGbk = "\xB7\xF2\xC6\xDE";           // "夫妻"
const std::string kCoupleUtf8 = "\xE5\xA4\xAB\xE5\xA6\xBB";  // "夫妻"
const std::string kReplacement = "\xEF\xBF\xBD";             // U+FFFD in UTF-8

struct ConversionCase {
  // Becomes part of the GoogleTest name, so it must be unique within its suite and hold only
  // letters, digits or underscores.
  const char* name;
  std::string input;
  std::string expected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ConversionCase& c, std::ostream* out) { *out << c.name; }

std::string CaseName(const testing::TestParamInfo<ConversionCase>& info) {
  return info.param.name;
}

class TextEncodingGbkToUtf8Test : public testing::TestWithParam<ConversionCase> {};

TEST_P(TextEncodingGbkToUtf8Test, Converts) {
  EXPECT_EQ(GbkToUtf8(GetParam().input), GetParam().expected);
}

// A broken byte costs only itself. In "\x81 " the space cannot be a GBK trail byte, so 0x81 alone
// becomes U+FFFD and the space and the text after it survive. A lead byte at the very end gives
// one U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    TextEncoding, TextEncodingGbkToUtf8Test,
    testing::Values(
        ConversionCase{"Chinese", kCoupleGbk, kCoupleUtf8},
        ConversionCase{"Ascii", "name=abc&1", "name=abc&1"},
        ConversionCase{"Empty", "", ""},
        // glibc's GBK maps the single byte 0x80 to the euro sign.
        ConversionCase{"Byte80", "a\x80z", "a\xE2\x82\xAC" "z"},
        ConversionCase{"ByteFFSubstituted", "a\xFFz", "a" + kReplacement + "z"},
        ConversionCase{"BadTrailByteKeepsNextByte", "\x81 " + kCoupleGbk,
                       kReplacement + " " + kCoupleUtf8},
        ConversionCase{"CutLastCharacter", kCoupleGbk + "\xB7", kCoupleUtf8 + kReplacement}),
    CaseName);

class TextEncodingUtf8ToGbkTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(TextEncodingUtf8ToGbkTest, Converts) {
  EXPECT_EQ(Utf8ToGbk(GetParam().input), GetParam().expected);
}

// Broken bytes are replaced one by one, so E5 A4 gives two question marks, while a well-formed
// character without a GBK form gives one, even for the four bytes of the emoji. The literal is
// split before "b" because b is a hex digit and would be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    TextEncoding, TextEncodingUtf8ToGbkTest,
    testing::Values(
        ConversionCase{"Chinese", kCoupleUtf8, kCoupleGbk},
        ConversionCase{"Ascii", "<xml>ok</xml>", "<xml>ok</xml>"},
        ConversionCase{"Empty", "", ""},
        ConversionCase{"BrokenSequenceEachByteSubstituted", "a\xE5\xA4" "b" + kCoupleUtf8,
                       "a??b" + kCoupleGbk},
        ConversionCase{"LoneContinuationByte", "\x80" + kCoupleUtf8, "?" + kCoupleGbk},
        ConversionCase{"CutLastCharacter", kCoupleUtf8 + "\xE5\xA4", kCoupleGbk + "??"},
        ConversionCase{"EmojiIsOneQuestionMark", "a\xF0\x9F\x98\x80" "b", "a?b"},
        ConversionCase{"ReplacementCharacterIsQuestionMark", kReplacement, "?"}),
    CaseName);

// Converting UTF-8 to itself repairs it. C3 wants a continuation byte and "(" is none, so only C3
// is replaced and the bracket stays.
TEST(TextEncodingTest, BrokenUtf8BecomesReplacementCharacterInUtf8) {
  EXPECT_EQ(ConvertEncoding("a\xC3(b", "UTF-8", "UTF-8"), "a" + kReplacement + "(b");
}

TEST(TextEncodingTest, EveryTwoByteGbkCharacterSurvivesRoundTrip) {
  // Walks 126 lead bytes by 190 trail bytes, 23,940 pairs in all; 0x7F is left out because GBK
  // never uses it as a trail byte.
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::string gbk{static_cast<char>(lead), static_cast<char>(trail)};
      const std::string utf8 = GbkToUtf8(gbk);
      if (utf8.find(kReplacement) != std::string::npos) continue;  // unassigned code
      // ASSERT rather than EXPECT, so that a general failure stops at the first pair instead of
      // printing thousands.
      ASSERT_EQ(Utf8ToGbk(utf8), gbk) << std::hex << lead << " " << trail;
    }
  }
}

TEST(TextEncodingTest, LongTextWithBrokenBytesKeepsEverything) {
  std::string gbk;
  std::string utf8;
  // Each round adds 6 bytes of GBK and 10 of UTF-8, so 120,000 bytes grow to 200,000 and the
  // output cannot fit a buffer of the input's size. 0xFF is no lead byte, so it must not swallow
  // the first byte of the next round.
  for (int i = 0; i < 20000; ++i) {
    gbk += kCoupleGbk + "x\xFF";
    utf8 += kCoupleUtf8 + "x" + kReplacement;
  }
  EXPECT_EQ(GbkToUtf8(gbk), utf8);
}

// Empty text is also the right answer for empty input, so a caller cannot tell an unknown encoding
// by the result alone; IsKnownEncoding tells them apart.
TEST(TextEncodingTest, UnknownEncodingGivesEmptyText) {
  EXPECT_EQ(ConvertEncoding("abc", "NO-SUCH-ENCODING", "UTF-8"), "");
  EXPECT_EQ(ConvertEncoding("abc", "UTF-8", "NO-SUCH-ENCODING"), "");
}

TEST(TextEncodingTest, ConvertsBetweenOtherEncodings) {
  // GB18030 extends GBK, so the bytes stay the same. Below, Latin-1 has no Chinese characters, and
  // each of the two becomes one question mark although it takes three bytes in UTF-8.
  EXPECT_EQ(ConvertEncoding(kCoupleGbk, "GBK", "GB18030"), kCoupleGbk);
  EXPECT_EQ(ConvertEncoding("caf\xE9", "ISO-8859-1", "UTF-8"), "caf\xC3\xA9");
  EXPECT_EQ(ConvertEncoding(kCoupleUtf8 + "e", "UTF-8", "ISO-8859-1"), "??e");
}

TEST(TextEncodingTest, KnowsEncodingsIconvKnows) {
  EXPECT_TRUE(IsKnownEncoding("GBK"));
  EXPECT_TRUE(IsKnownEncoding("UTF-8"));
  EXPECT_TRUE(IsKnownEncoding("GB18030"));
  EXPECT_FALSE(IsKnownEncoding("NO-SUCH-ENCODING"));
  EXPECT_FALSE(IsKnownEncoding(""));
}

TEST(TextEncodingTest, ConcurrentConversionsDoNotInterfere) {
  std::vector<std::thread> threads;
  // One counter for each thread, and the vector never changes size, so the threads write to
  // separate elements and need no lock.
  std::vector<int> failures(8, 0);
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 500; ++i) {
        // Even threads convert one way and odd threads the other, each on text with a broken end,
        // so that state left over in a shared converter would spoil a neighbour's result.
        const bool ok = t % 2 == 0 ? GbkToUtf8(kCoupleGbk + "\xFF") == kCoupleUtf8 + kReplacement
                                   : Utf8ToGbk(kCoupleUtf8 + "\xC3") == kCoupleGbk + "?";
        if (!ok) ++failures[t];
      }
    });
  }
  // The counters may be read only after the joins, which make the threads' writes visible here.
  for (std::thread& thread : threads) thread.join();
  for (int failure_count : failures) EXPECT_EQ(failure_count, 0);
}

class PercentDecodeTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(PercentDecodeTest, Decodes) {
  EXPECT_EQ(PercentDecode(GetParam().input), GetParam().expected);
}

// A byte that is no hex digit counts as -1 and the sum is cut to a byte: %zz is -16 - 1 = -17,
// which is 0xEF; %1z is 16 - 1 = 0x0F; %z1 is -16 + 1 = -15, which is 0xF1. A percent sign with
// fewer than two bytes after it stays as it is, and decoded output is not decoded again, so "%25%"
// gives "%%".
INSTANTIATE_TEST_SUITE_P(
    PercentDecode, PercentDecodeTest,
    testing::Values(
        ConversionCase{"Utf8Bytes", "%E7%94%B7", "\xE7\x94\xB7"},  // "男"
        ConversionCase{"LowerCaseHex", "%e5%a4%ab", "\xE5\xA4\xAB"},
        ConversionCase{"Comma", "a%2Cb", "a,b"},
        ConversionCase{"Letter", "%41", "A"},
        ConversionCase{"NoHexDigits", "a%zzb", "a\xEF" "b"},
        ConversionCase{"FirstDigitOnly", "%1z", "\x0F"},
        ConversionCase{"SecondDigitOnly", "%z1", "\xF1"},
        ConversionCase{"Quote", "'%27'", "'''"},
        ConversionCase{"NulByte", "a%00b", std::string("a\0b", 3)},
        ConversionCase{"PercentAsEscapedByte", "%25%", "%%"},
        ConversionCase{"PlusUnchanged", "a+b", "a+b"},
        ConversionCase{"TrailingPercent", "ab%", "ab%"},
        ConversionCase{"PercentWithOneByte", "ab%4", "ab%4"},
        ConversionCase{"Empty", "", ""}),
    CaseName);

TEST(PercentDecodeHexDigit, ValuesOfEveryKindOfByte) {
  // The refused bytes include the direct neighbours of the valid ranges: / and : around the
  // decimal digits, g and G after the letters. 0xB7 is negative where char is signed and must
  // still give -1.
  const std::pair<char, int> cases[] = {{'0', 0},   {'9', 9},   {'a', 10},  {'f', 15},
                                        {'A', 10},  {'F', 15},  {'g', -1},  {'G', -1},
                                        {'/', -1},  {':', -1},  {'%', -1},  {'\xB7', -1}};
  for (const auto& [ch, value] : cases) EXPECT_EQ(HexDigitValue(ch), value) << ch;
}

TEST(IsValidUtf8Test, AcceptsWellFormedAndRefusesBrokenText) {
  // ED A0 80 would be U+D800, the first surrogate, and F4 90 80 80 would be U+110000, the first
  // value past the end of Unicode.
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xE5\x90\x8D", true},              // 名
      {"\xF0\x9F\x8F\x83", true},          // a four-byte emoji
      {"\xC3\xA9t\xC3\xA9", true},
      {"\xC3", false},                      // cut short
      {"\xC0\xAF", false},                  // overlong "/"
      {"\xE0\x80\xAF", false},              // overlong "/"
      {"\xED\xA0\x80", false},              // a surrogate
      {"\xF4\x90\x80\x80", false},          // above U+10FFFF
      {"\xC3\x28", false},                  // a lead byte without its continuation
      {"\xC3\xFA", false},                  // GBK for the same letters
      {"\x80", false}};
  for (const auto& [text, valid] : cases) EXPECT_EQ(IsValidUtf8(text), valid) << text;
}

TEST(ConvertEncodingStrictlyTest, ConvertsWhatEveryCharacterHasAFormFor) {
  const StrictConversion gbk = ConvertEncodingStrictly("名次\r\n张三·李四 €—10公里\n", "UTF-8", "GBK");
  ASSERT_TRUE(gbk.text);
  // Where every character has a form, the strict conversion must agree with the substituting one.
  EXPECT_EQ(*gbk.text, Utf8ToGbk("名次\r\n张三·李四 €—10公里\n"));
  const StrictConversion back = ConvertEncodingStrictly(*gbk.text, "GBK", "UTF-8");
  ASSERT_TRUE(back.text);
  EXPECT_EQ(*back.text, "名次\r\n张三·李四 €—10公里\n");
  // The result is an optional, so this asks for a text that is present and empty; a failed
  // conversion has no text and would not compare equal.
  EXPECT_EQ(ConvertEncodingStrictly("", "UTF-8", "GBK").text, "");
}

TEST(ConvertEncodingStrictlyTest, NamesTheFirstCharacterWithoutAForm) {
  const struct {
    std::string text;
    const char* from;
    const char* to;
    bool undecodable;
    char32_t code_point;
    size_t line, column, offset;
  } cases[] = {
      {"1\nA1\n王•五\n😀", "UTF-8", "GBK", false, U'•', 3, 2, 0},
      {"first 😀", "UTF-8", "GBK", false, U'😀', 1, 7, 0},
      {"张\n三\n\xE5\x90", "UTF-8", "GBK", true, 0, 3, 1, 8},      // cut short
      {"ok\n\xC3\x28", "UTF-8", "UTF-16LE", true, 0, 2, 1, 3},        // no continuation
      {"\xD5\xC5\n\xFF\xFF", "GBK", "UTF-8", true, 0, 2, 1, 3},     // no GBK character
      {"a\n€\n\xFF", "UTF-8", "ISO-8859-1", false, U'€', 2, 1, 0},  // before the broken byte
      {"x", "NO-SUCH-ENCODING", "UTF-8", true, 0, 1, 1, 0},
  };
  for (const auto& c : cases) {
    const StrictConversion result = ConvertEncodingStrictly(c.text, c.from, c.to);
    EXPECT_FALSE(result.text) << c.text;
    EXPECT_EQ(result.undecodable, c.undecodable) << c.text;
    EXPECT_EQ(result.code_point, c.code_point) << c.text;
    EXPECT_EQ(result.line, c.line) << c.text;
    EXPECT_EQ(result.column, c.column) << c.text;
    // The offset is checked only for undecodable input; the zeros in the other rows just fill the
    // field.
    if (c.undecodable) {
      EXPECT_EQ(result.offset, c.offset) << c.text;
    }
  }
}

}  // namespace
}  // namespace ludora

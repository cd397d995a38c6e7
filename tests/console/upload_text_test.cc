// Reading what organisers upload: the encodings text arrives in, CSV as spreadsheets save
// it, and the names the console puts into store paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text_encoding.h"
#include "console/csv_rows.h"
#include "console/publish_names.h"
#include "console/upload_text.h"

namespace ludora {
namespace {

using ::testing::HasSubstr;

TEST(UploadTextTest, ReadsTheEncodingsTextArrivesIn) {
  const std::string utf8 = "名次\r\n张三";
  const struct {
    const char* name;
    std::string bytes;
    UploadEncoding encoding;
    const char* read_as;
  } cases[] = {
      {"UTF-8", utf8, UploadEncoding::kDetect, "UTF-8"},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + utf8, UploadEncoding::kDetect, "UTF-8"},
      {"GBK", Utf8ToGbk(utf8), UploadEncoding::kDetect, "GBK"},
      {"UTF-16LE with its mark", "\xFF\xFE" + ConvertEncoding(utf8, "UTF-8", "UTF-16LE"), UploadEncoding::kDetect, "UTF-16LE"},
      {"UTF-16BE with its mark", "\xFE\xFF" + ConvertEncoding(utf8, "UTF-8", "UTF-16BE"), UploadEncoding::kDetect, "UTF-16BE"},
      {"GBK said", Utf8ToGbk(utf8), UploadEncoding::kGbk, "GBK"},
      {"UTF-8 said, with its mark", "\xEF\xBB\xBF" + utf8, UploadEncoding::kUtf8, "UTF-8"},
  };
  for (const auto& c : cases) {
    UploadedText text = ReadUploadedText(c.bytes, c.encoding);
    ASSERT_TRUE(text.utf8) << c.name << ": " << text.error;
    EXPECT_EQ(*text.utf8, utf8) << c.name;
    EXPECT_EQ(text.encoding, c.read_as) << c.name;
  }
  // Short GBK text can be valid UTF-8 by chance; said to be GBK, it is read as GBK.
  const std::string ambiguous = "\xC3\xA9";  // "é" in UTF-8, "茅" in GBK
  EXPECT_EQ(ReadUploadedText(ambiguous, UploadEncoding::kDetect).utf8, "é");
  EXPECT_EQ(ReadUploadedText(ambiguous, UploadEncoding::kGbk).utf8, "茅");
}

TEST(UploadTextTest, RefusesWhatIsNoTextOfItsEncoding) {
  const struct {
    const char* name;
    std::string bytes;
    UploadEncoding encoding;
    const char* error;
  } cases[] = {
      {"neither", "ok\nok\n\xFF\xFF", UploadEncoding::kDetect, "line 3 holds bytes that are no GBK text (nor UTF-8)"},
      {"GBK said to be UTF-8", "a\n" + Utf8ToGbk("张三"), UploadEncoding::kUtf8, "line 2 holds bytes that are no UTF-8 text"},
      {"cut inside a GBK character", Utf8ToGbk("张三").substr(0, 3), UploadEncoding::kGbk, "line 1 holds bytes that are no GBK text"},
      {"a workbook", "PK\x03\x04...", UploadEncoding::kDetect, "save it as CSV"},
      {"an old workbook", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", UploadEncoding::kDetect, "save it as CSV"},
      {"NUL bytes", std::string("a\0b", 3), UploadEncoding::kDetect, "NUL"},
  };
  for (const auto& c : cases) {
    UploadedText text = ReadUploadedText(c.bytes, c.encoding);
    EXPECT_FALSE(text.utf8) << c.name;
    EXPECT_THAT(text.error, HasSubstr(c.error)) << c.name;
  }
}

TEST(UploadTextTest, EncodesForTheStoreOrNamesTheCharacterWithoutAForm) {
  StoreEncodedText ok = EncodeForStore("1\r\n欧阳·娜\r\n€", "GBK");
  ASSERT_TRUE(ok.bytes);
  EXPECT_EQ(*ok.bytes, Utf8ToGbk("1\r\n欧阳·娜\r\n€"));
  EXPECT_EQ(GbkToUtf8(*ok.bytes), "1\r\n欧阳·娜\r\n€");  // and back, unchanged

  const struct {
    std::string text;
    const char* encoding;
    const char* error;
  } cases[] = {
      {"a\nb\n李•四", "GBK", "line 3: \"•\" (U+2022) has no form in GBK"},
      {"跑者🏃", "GBK", "line 1: \"🏃\" (U+1F3C3) has no form in GBK"},
      {"café", "ASCII", "line 1: \"é\" (U+00E9) has no form in ASCII"},
  };
  for (const auto& c : cases) {
    StoreEncodedText encoded = EncodeForStore(c.text, c.encoding);
    EXPECT_FALSE(encoded.bytes) << c.text;
    EXPECT_THAT(encoded.error, HasSubstr(c.error)) << c.text;
  }
}

TEST(CsvRowsTest, ReadsWhatSpreadsheetsSave) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::vector<std::string>> rows;
    std::vector<size_t> lines;
  } cases[] = {
      {"plain, CRLF", "a,b,c\r\n1,2,3\r\n", {{"a", "b", "c"}, {"1", "2", "3"}}, {1, 2}},
      {"quotes, doubled quotes, a line end inside", "\"x,y\",\"say \"\"hi\"\"\",\"two\nlines\"\nnext,",
       {{"x,y", "say \"hi\"", "two\nlines"}, {"next", ""}}, {1, 3}},
      {"empty lines left out, the last line unended", "a\n\n\r\nb", {{"a"}, {"b"}}, {1, 4}},
      {"tabs", "名次\t姓名\n1\t张三,李四\n", {{"名次", "姓名"}, {"1", "张三,李四"}}, {1, 2}},
      {"semicolons", "a;b;c\n1;2,5;3\n", {{"a", "b", "c"}, {"1", "2,5", "3"}}, {1, 2}},
      {"a carriage return alone ends a row", "a,b\r1,2\r", {{"a", "b"}, {"1", "2"}}, {1, 2}},
      {"a quote inside a field is a character", "ab\"c,d\n", {{"ab\"c", "d"}}, {1}},
  };
  for (const auto& c : cases) {
    CsvRows read = ReadCsv(c.text);
    ASSERT_TRUE(read.rows) << c.name << ": " << read.error;
    std::vector<std::vector<std::string>> fields;
    std::vector<size_t> lines;
    for (const CsvRow& row : *read.rows) {
      fields.push_back(row.fields);
      lines.push_back(row.line);
    }
    EXPECT_EQ(fields, c.rows) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
  }
  EXPECT_THAT(ReadCsv("a\n\"b\nc").error, HasSubstr("line 2: a quote is never closed"));
  EXPECT_THAT(ReadCsv("a\n\"b\"c,d").error, HasSubstr("line 2: text follows a closing quote"));
}

TEST(PublishNamesTest, TakesOnlyNamesThatReachTheirFiles) {
  EXPECT_EQ(CheckEventDate("20240229"), "");
  for (const char* date : {"20230229", "20241301", "20240100", "2024051", "2024-05-18", "", "19000101x"}) {
    EXPECT_THAT(CheckEventDate(date), HasSubstr("YYYYMMDD")) << date;
  }
  EXPECT_EQ(CheckEventNumber("1"), "");
  EXPECT_EQ(CheckEventNumber("0012"), "");
  for (const char* number : {"", "12345", "1a", "../1", " 1"}) EXPECT_NE(CheckEventNumber(number), "") << number;
  EXPECT_EQ(CheckDocumentEvent("20240518", "1"), "");
  EXPECT_THAT(CheckDocumentEvent("20240518", "01"), HasSubstr("one-digit number"));
  EXPECT_EQ(CheckPhotographerName("photog_001-A"), "");
  for (const std::string name : {"", "a/b", "..", ".", "a b", "张三", "a%2Fb", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}) {
    EXPECT_NE(CheckPhotographerName(name), "") << name;
  }
  EXPECT_EQ(CheckNoticeName("2024xihu10k"), "");
  EXPECT_NE(CheckNoticeName("2024xihu10k.txt"), "");
  EXPECT_EQ(CheckCertificateName("A00001"), "");
  EXPECT_NE(CheckCertificateName("A0000_"), "");
  EXPECT_EQ(ResultLetter("c"), 'C');
  EXPECT_EQ(ResultLetter("H"), 'H');
  for (const char* letter : {"", "I", "AB", "/", "a/"}) EXPECT_EQ(ResultLetter(letter), std::nullopt) << letter;
}

}  // namespace
}  // namespace ludora

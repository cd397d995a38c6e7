// Publishing result files: uploads in UTF-8, GBK and CSV written as the store's GBK
// files, the preview checked against what the real server's "protocolinquiry" answers,
// and what is refused leaving the store as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "base/text_encoding.h"
#include "console/result_publish.h"
#include "support/store_publish_fixture.h"

namespace ludora {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;

// Three men's 10 km results, in the result layout.
constexpr const char* kResults =
    "1\nA1001\n陈志远\n00:35:12.48\n男\n10公里\n~\n"
    "2\nA1017\n刘海峰\n00:36:40.02\n男\n10公里\n~\n"
    "3\nA1023\n欧阳·娜\n00:37:05\n女\n~\n";

// What the store's file must hold for kResults: CRLF line ends, in GBK.
std::string StoredResults() {
  return Utf8ToGbk(
      "1\r\nA1001\r\n陈志远\r\n00:35:12.48\r\n男\r\n10公里\r\n~\r\n"
      "2\r\nA1017\r\n刘海峰\r\n00:36:40.02\r\n男\r\n10公里\r\n~\r\n"
      "3\r\nA1023\r\n欧阳·娜\r\n00:37:05\r\n女\r\n~\r\n");
}

class ResultPublishTest : public testing::StorePublishTest {
 protected:
  ResultUpload Upload(const std::string& bytes, ResultFormat format = ResultFormat::kText,
                      const std::string& letter = "A") {
    ResultUpload upload;
    upload.date = "20240518";
    upload.numnum = "1";
    upload.letter = letter;
    upload.format = format;
    upload.bytes = Keep(bytes);
    return upload;
  }

  // The inquiry's tip for numcode at event 202405181, as the real server answers.
  std::string Inquire(const std::string& numcode) {
    const std::string body =
        CheckedBody("/protocolinquiry&date=20240518&numnum=1&numcode=" + numcode, testing::kFileDateLine);
    return Json::parse(body).at("tip");
  }

  std::string StoredFile(char letter = 'A') {
    return testing::ReadFile(Root() + "/ZPVcertificate/202405181/202405181" + letter + ".txt");
  }

};

TEST_F(ResultPublishTest, TextInAnyEncodingBecomesTheGbkFileTheInquiryReads) {
  // The encodings an upload is read in are upload_text_test's; whichever it is, and
  // however its lines end and are spaced, the file is the one.
  const std::string utf8 = kResults;
  const std::pair<std::string, const char*> uploads[] = {
      {utf8, "UTF-8"},
      {Utf8ToGbk(utf8), "GBK"},
      {"\r\n 1 \r\nA1001\r\n陈志远\r\n00:35:12.48\r\n男\r\n10公里\r\n~ \r\n\r\n\r\n"
       "2\r\nA1017\r\n刘海峰\r\n00:36:40.02\r\n男\r\n10公里\r\n~\r\n"
       "3\r\nA1023\r\n欧阳·娜\r\n00:37:05\r\n女\r\n~\r\n\r\n",
       "UTF-8"},
  };
  for (const auto& [bytes, read_as] : uploads) {
    PreparedResults published = PublishResults(store_, Upload(bytes));
    ASSERT_TRUE(published.ok()) << bytes << ": " << published.error;
    EXPECT_EQ(published.read_as, read_as);
    EXPECT_EQ(published.store_path, "ZPVcertificate/202405181/202405181A.txt");
    EXPECT_EQ(StoredFile(), StoredResults()) << bytes;
    EXPECT_EQ(published.file_bytes, StoredResults()) << bytes;
    EXPECT_TRUE(published.notes.empty()) << bytes;
  }

  // The preview is what the real server answers, record by record.
  PreparedResults preview = PrepareResults(store_, Upload(utf8));
  ASSERT_TRUE(preview.ok());
  EXPECT_TRUE(preview.replaces);
  ASSERT_EQ(preview.records.size(), 3u);
  EXPECT_EQ(preview.records[1].source_line, 8u);
  EXPECT_EQ(preview.records[1].rank, "2");
  EXPECT_EQ(preview.records[1].name, "刘海峰");
  EXPECT_EQ(preview.records[1].result, "00:36:40");
  EXPECT_EQ(preview.records[1].sentence, "刘海峰  第2名  成绩00:36:40");
  for (const ResultPreviewRecord& record : preview.records) {
    EXPECT_TRUE(record.answered);
    EXPECT_EQ(Inquire(record.code), record.sentence);
  }
  EXPECT_EQ(Inquire("a1023"), "欧阳·娜  第3名  成绩00:37:05");
}

TEST_F(ResultPublishTest, ACsvFromASpreadsheetBecomesOneRecordPerRow) {
  // Excel on Chinese Windows saves GBK with CRLF, quotes a cell holding a comma, and
  // leaves empty cells at the ends of rows.
  const std::string csv = Utf8ToGbk(
      "名次,参赛号,姓名,成绩,性别,组别,,\r\n"
      "1,a2001,\"王,小明\",01:02:03.45,男,全程,,\r\n"
      ",,,,,,,\r\n"
      "2, A2002 ,李四,01:05:10,男,\"全程\"\"A\"\"\",,\r\n");
  PreparedResults published = PublishResults(store_, Upload(csv, ResultFormat::kCsv, "b"));
  ASSERT_TRUE(published.ok()) << published.error;
  EXPECT_EQ(published.read_as, "GBK");
  EXPECT_EQ(StoredFile('B'), Utf8ToGbk("1\r\nA2001\r\n王,小明\r\n01:02:03.45\r\n男\r\n全程\r\n~\r\n"
                                       "2\r\nA2002\r\n李四\r\n01:05:10\r\n男\r\n全程\"A\"\r\n~\r\n"));
  ASSERT_EQ(published.notes.size(), 1u);
  EXPECT_THAT(published.notes[0], HasSubstr("a2001 is stored as A2001"));
  EXPECT_EQ(published.records[1].source_line, 4u);
  EXPECT_EQ(Inquire("a2001"), "王,小明  第1名  成绩01:02:03");
  EXPECT_EQ(Inquire("A2002"), "李四  第2名  成绩01:05:10");

  // Without a heading the first row is a result too.
  ResultUpload plain = Upload("7,C1,张三,00:50:00\n", ResultFormat::kCsv, "C");
  plain.csv_heading = false;
  ASSERT_TRUE(PublishResults(store_, plain).ok());
  EXPECT_EQ(Inquire("c1"), "张三  第7名  成绩00:50:00");
}

// A character GBK has no form for is refused with its line, and the file that was there
// stays as it was; so does everything else that would not read back as meant.
TEST_F(ResultPublishTest, RefusesWhatWouldNotReadBackAndKeepsTheOldFile) {
  ASSERT_TRUE(PublishResults(store_, Upload(kResults)).ok());
  const struct {
    const char* name;
    ResultUpload upload;
    const char* error;
  } cases[] = {
      {"an emoji", Upload("1\nA1\n张三\n00:40:00\n~\n2\nA2\n李四😀\n00:41:00\n~\n"),
       "line 8: \"😀\" (U+1F600) has no form in GBK"},
      {"a bullet in a CSV cell", Upload("名次,号,名,成绩\n1,A1,张三,00:40:00\n2,A2,李•四,00:41:00\n", ResultFormat::kCsv),
       "line 3: \"•\" (U+2022) has no form in GBK"},
      {"bytes that are no text", Upload("1\nA1\n\xFF\xFE\xFD\n00:40:00\n~\n", ResultFormat::kText),
       "line 3 holds bytes that are no GBK text (nor UTF-8)"},
      {"a workbook", Upload("PK\x03\x04rest of a zip", ResultFormat::kCsv), "save it as CSV"},
      {"no ~ within ten lines", Upload("1\nA1\nn\nr\n5\n6\n7\n8\n9\n10\n~\n"), "line 1: the record has no \"~\""},
      {"no ~ at the end", Upload("1\nA1\nn\nr\n~\n2\nA2\nm\n"), "line 6: the last record has no \"~\""},
      {"a record too short", Upload("1\nA1\nn\nr\n~\n2\nA2\n~\n"), "line 6: a result needs four lines"},
      {"a row too short", Upload("名次,号,名\n1,A1,张三\n", ResultFormat::kCsv), "line 2: a result needs four columns"},
      {"a stray ~", Upload("1\nA1\nn\nr\n~\n~\n"), "line 6: a \"~\" with no record"},
      {"an empty code", Upload("1\n\nn\nr\n~\n"), "line 1: a result has no code"},
      {"a cell that is ~", Upload("h\n1,A1,~,00:40:00\n", ResultFormat::kCsv), "would end the record"},
      {"ten columns", Upload("h\n1,A1,n,r,5,6,7,8,9,10\n", ResultFormat::kCsv), "line 2: more than 9 columns"},
      {"an open quote", Upload("1,A1,\"n,r\n", ResultFormat::kCsv), "line 1: a quote is never closed"},
      {"nothing", Upload("\n\n"), "holds no results"},
      {"a bad date", [&] { ResultUpload u = Upload(kResults); u.date = "20240231"; return u; }(), "YYYYMMDD"},
      {"a path for a number", [&] { ResultUpload u = Upload(kResults); u.numnum = "1/../../x"; return u; }(),
       "1 to 4 digits"},
      {"a letter beyond H", Upload(kResults, ResultFormat::kText, "I"), "one of A to H"},
      {"a letter that is a path", Upload(kResults, ResultFormat::kText, "A/../x"), "one of A to H"},
  };
  for (const auto& c : cases) {
    PreparedResults published = PublishResults(store_, c.upload);
    EXPECT_FALSE(published.ok()) << c.name;
    EXPECT_THAT(published.error, HasSubstr(c.error)) << c.name;
    EXPECT_EQ(StoredFile(), StoredResults()) << c.name;
  }
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(Root() + "/ZPVcertificate/202405181")) {
    files.push_back(entry.path().filename());
  }
  EXPECT_EQ(files, std::vector<std::string>{"202405181A.txt"});  // no temporary file, no other
  EXPECT_EQ(Inquire("A1001"), "陈志远  第1名  成绩00:35:12");
}

// The preview tells which records the inquiry will never answer with: a code an earlier
// record holds, or one that a result file of an earlier letter holds.
TEST_F(ResultPublishTest, ThePreviewSaysWhichRecordsTheInquiryPassesOver) {
  ASSERT_TRUE(PublishResults(store_, Upload(kResults)).ok());  // file A
  PreparedResults c = PublishResults(
      store_, Upload("1\nC1\n李娜\n00:40:00\n~\n2\nA1017\n别人\n00:41:00\n~\n3\nC1\n重名\n00:42:00\n~\n",
                     ResultFormat::kText, "C"));
  ASSERT_TRUE(c.ok()) << c.error;
  ASSERT_EQ(c.records.size(), 3u);
  EXPECT_TRUE(c.records[0].answered);
  EXPECT_FALSE(c.records[1].answered);
  EXPECT_FALSE(c.records[2].answered);
  EXPECT_EQ(c.records[2].sentence, "");
  ASSERT_EQ(c.notes.size(), 2u);
  EXPECT_THAT(c.notes[0], HasSubstr("line 6: code A1017 is answered from result file A"));
  EXPECT_THAT(c.notes[1], HasSubstr("line 11: code C1 is on line 1 too"));
  // As the server answers.
  EXPECT_EQ(Inquire("A1017"), "刘海峰  第2名  成绩00:36:40");
  EXPECT_EQ(Inquire("C1"), c.records[0].sentence);

  EXPECT_EQ(RemoveResults(store_, "20240518", "1", "A"), "");
  EXPECT_EQ(RemoveResults(store_, "20240518", "1", "A"), "");
  EXPECT_EQ(Inquire("A1017"), "别人  第2名  成绩00:41:00");
  EXPECT_THAT(RemoveResults(store_, "20240518", "1", "../A"), HasSubstr("one of A to H"));
}

}  // namespace
}  // namespace ludora

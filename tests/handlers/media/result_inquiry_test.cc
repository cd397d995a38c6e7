// The results inquiry end to end: real server, real client, GBK result files in a store
// in a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "base/text_encoding.h"
#include "support/file_store_fixture.h"

namespace ludora {
namespace {

using testing::Get;
using testing::Split;
using testing::SplitReply;
using ::testing::HasSubstr;

constexpr const char* kNotFound = "{\"tip\":\"未查到记录\"}";

// One record as a result file holds it: rank, code, name, result, two more lines, "~".
std::string Record(const std::string& rank, const std::string& code, const std::string& name,
                   const std::string& result) {
  return rank + "\r\n" + code + "\r\n" + name + "\r\n" + result + "\r\nM\r\n40-49\r\n~\r\n";
}

class ResultInquiryTest : public testing::FileStoreTest {
 protected:
  // Two levels down, so that a ".." in the event can reach a file of the test's own.
  ResultInquiryTest() : FileStoreTest("deep/store") {}

  // Writes result file letter of event 2024051801, its UTF-8 text stored as GBK.
  void WriteResults(char letter, const std::string& utf8_text) {
    PutInStore(std::string("ZPVcertificate/2024051801/2024051801") + letter + ".txt",
               Utf8ToGbk(utf8_text));
  }

  // The reply body for numcode (raw, as it stands in the target) at event 2024051801,
  // after checking the header: the worker's file-format date and the body's byte count.
  std::string Inquire(const std::string& numcode_param) {
    return CheckedBody("/protocolinquiry&date=20240518&numnum=01&" + numcode_param,
                       testing::kFileDateLine);
  }
};

TEST_F(ResultInquiryTest, FirstRecordWithTheCodeInFileOrderAnswers) {
  // No file B: C is searched right after A.
  WriteResults('A', Record("3", "A001", "张三", "01:02:03.45") +
                        Record("5", "A001", "张三三", "02:00:00") +
                        Record("1", "b002", "小写", "00:59:00") +
                        Record("2", "K777", "王五", "1:05:10"));
  WriteResults('C', Record("9", "A001", "别人", "03:00:00") +
                        Record("12", "C300", "李四", "成绩优秀") +
                        "4\nA404\n赵六\n");  // cut short by the end of the file
  const struct {
    const char* numcode;
    std::string body;
  } cases[] = {
      {"numcode=A001", "{\"tip\":\"张三  第3名  成绩01:02:03\"}"},
      {"numcode=a001", "{\"tip\":\"张三  第3名  成绩01:02:03\"}"},
      {"numcode=k777", "{\"tip\":\"王五  第2名  成绩1:05:10\"}"},
      {"numcode=C300", "{\"tip\":\"李四  第12名  成绩成绩优秀\"}"},  // whole GBK characters
      {"numcode=b002", kNotFound},  // codes in the files must be upper case
      {"numcode=A404", kNotFound},
      {"numcode=Z999", kNotFound},
      {"numcode=", kNotFound},
  };
  for (const auto& c : cases) EXPECT_EQ(Inquire(c.numcode), c.body) << c.numcode;
}

TEST_F(ResultInquiryTest, RecordsLongerThanTenLinesAreSplit) {
  // The first ten lines form a record compared on its second line; the eleventh line
  // starts the next record, which is compared on its own second line.
  WriteResults('A', "1\nL001\n长\n00:40:00\n5\n6\n7\n8\n9\n10\n11\nL011\n短\n~\n");
  EXPECT_EQ(Inquire("numcode=L001"), "{\"tip\":\"长  第1名  成绩00:40:00\"}");
  EXPECT_EQ(Inquire("numcode=L011"), "{\"tip\":\"短  第11名  成绩~\"}");  // its line 4 is the "~"
}

TEST_F(ResultInquiryTest, TextFromTheFilesIsEscapedIntoValidJson) {
  WriteResults('B', Record("1", "Q1", "say \"hi\" \\ bye", "0:30:00"));
  const std::string body = Inquire("numcode=q1");
  EXPECT_EQ(nlohmann::json::parse(body).at("tip"), "say \"hi\" \\ bye  第1名  成绩0:30:00");
}

TEST_F(ResultInquiryTest, NothingFoundWhenTheFilesAreMissingOrOutOfReach) {
  WriteResults('A', Record("1", "A1", "张三", "0:20:00"));
  // Outside the store: "ZPVcertificate/../..", then "../..A.txt", leads here.
  PutOutside("..A.txt", Utf8ToGbk(Record("1", "X1", "外面", "0:10:00")));
  EXPECT_EQ(Inquire("numcode=X1"), kNotFound);
  SplitReply reply = Split(
      Get(Port(), "/protocolinquiry&date=../..&numnum=&numcode=X1").bytes);
  EXPECT_EQ(reply.body, kNotFound);
  SplitReply no_parameters = Split(Get(Port(), "/protocolinquiry").bytes);
  EXPECT_EQ(no_parameters.body, kNotFound);
  EXPECT_THAT(no_parameters.header, HasSubstr("\r\nContent-Length: 25\r\n"));
}

}  // namespace
}  // namespace ludora

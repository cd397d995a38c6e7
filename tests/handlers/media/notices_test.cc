// Publicity notices end to end: the listing and the record pages, served by the real
// server from a store in a temporary folder, with notices stored in GBK.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text_encoding.h"
#include "data/notice_text.h"
#include "data/result_records.h"
#include "support/file_store_fixture.h"

namespace ludora {
namespace {

using testing::Get;
using testing::RawReply;
using Json = nlohmann::json;

// A heading group whose lines 2 and 3 make the title, and one record per rank. The
// heading looks like a record on purpose: it must never be listed as one.
std::string NoticeText(int records) {
  std::string text = "1\n黄河马拉松\n男子全程\n00:00:00\n~\n";
  for (int rank = 1; rank <= records; ++rank) {
    text += std::to_string(rank) + "\nA" + std::to_string(100 + rank) + "\n选手" +
            std::to_string(rank) + "\n01:02:03.45\n~\n";
  }
  return text;
}

class NoticesTest : public testing::FileStoreTest {
 protected:
  // Stores a notice under file_name (bytes as on disk), its UTF-8 text turned into GBK.
  void AddNotice(const std::string& file_name, const std::string& utf8_text) {
    PutInStore("ZPVpublicity/" + file_name, Utf8ToGbk(utf8_text));
  }

  // The reply body, after checking the header's date format (listing: reply format;
  // pages: the worker's start date, file format) and that the Content-Length counts the
  // bytes of the body.
  std::string Body(const std::string& target) {
    return CheckedBody(target, target.starts_with("/mreportselect") ? testing::kReplyDateLine
                                                                    : testing::kFileDateLine);
  }

  // The record items of one page of a notice.
  Json Page(const std::string& filename, const std::string& page_text) {
    return Json::parse(Body("/mreportin&pagenum=" + page_text + "&filename=" + filename))
        .at("listData");
  }

  static std::vector<std::string> Ranks(const Json& records) {
    std::vector<std::string> ranks;
    for (const Json& record : records) ranks.push_back(record.at("rank"));
    return ranks;
  }
};

TEST_F(NoticesTest, ListingTitlesEachReadableNoticeInNameOrder) {
  AddNotice("b2024.txt", "公告\n黄河马拉松\n男子\"全程\"\n~\n");
  AddNotice("a2024.txt", "only one line\n");
  AddNotice(Utf8ToGbk("成绩公告") + ".txt", "x\n夜跑\n女子组\n");
  AddNotice("readme.doc", "x\nnot\na notice\n");
  PutInStore("ZPVpublicity/folder.txt/inner.txt", "");
  PutOutside("outside.txt", "x\nsecret\ntitle\n");
  std::filesystem::create_symlink(Dir().File("outside.txt"), Root() + "/ZPVpublicity/escape.txt");
  std::filesystem::create_symlink(Root() + "/nowhere.txt", Root() + "/ZPVpublicity/gone.txt");

  const std::string body = Body("/mreportselect");
  EXPECT_EQ(Json::parse(body),
            Json::parse(R"({"pn":[{"checked":"true","name":"--","filename":"a2024"},)"
                        R"({"checked":"true","name":"黄河马拉松--男子\"全程\"","filename":"b2024"},)"
                        R"({"checked":"true","name":"夜跑--女子组","filename":"成绩公告"}]})"))
      << body;
}

TEST_F(NoticesTest, AMissingOrEmptyFolderGivesAnEmptyListing) {
  EXPECT_EQ(Body("/mreportselect"), "{\"pn\":[]}");
  std::filesystem::create_directories(Root() + "/ZPVpublicity");
  EXPECT_EQ(Body("/mreportselect"), "{\"pn\":[]}");
}

TEST_F(NoticesTest, RecordsAreTenAPageAfterTheHeading) {
  AddNotice("m2024.txt", NoticeText(25));
  const Json listing = Json::parse(Body("/mreportselect")).at("pn");
  ASSERT_EQ(listing.size(), 1u);
  const std::string filename = listing[0].at("filename");  // sent back as it was listed

  struct Case {
    const char* page_text;
    int first_rank;  // 0: an empty page
    int count;
  };
  const Case cases[] = {
      {"0", 1, 10}, {"1", 11, 10}, {"2", 21, 5}, {"3", 0, 0}, {"99", 0, 0},
      {"-1", 0, 0}, {"", 1, 10},   {"x", 1, 10}, {"1st", 11, 10},
      {"2147483647", 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected;
    for (int i = 0; i < c.count; ++i) expected.push_back(std::to_string(c.first_rank + i));
    EXPECT_EQ(Ranks(Page(filename, c.page_text)), expected) << '"' << c.page_text << '"';
  }
  EXPECT_EQ(Page(filename, "2")[0],
            Json::parse(R"({"rank":"21","code":"A121","name":"选手21","result":"01:02:03"})"));
}

TEST_F(NoticesTest, ANoticeWithOnlyItsHeadingHasNoRecords) {
  AddNotice("h.txt", NoticeText(0));
  EXPECT_EQ(Body("/mreportin&pagenum=0&filename=h"), "{\"listData\":[]}");
}

TEST_F(NoticesTest, RecordsInGbkReachTheClientInUtf8WithWholeCharacters) {
  AddNotice(Utf8ToGbk("夜跑成绩") + ".txt",
            "公告\n夜跑\n全部\n~\n"
            "1\nB01\n张三\n未完成比赛\n~\n"       // 10 bytes in GBK: four characters fit
            "2\nB02\n李\"四\\\n1二三四五\n~\n"    // a character may not be cut in half
            "3\nB03\n王五\n~\n");                 // a record without a result line
  const std::string body = Body("/mreportin&pagenum=0&filename=夜跑成绩");
  const Json records = Json::parse(body).at("listData");
  ASSERT_EQ(records.size(), 3u) << body;
  EXPECT_EQ(records[0], Json::parse(R"({"rank":"1","code":"B01","name":"张三","result":"未完成比"})"));
  EXPECT_EQ(records[1].at("name"), "李\"四\\");
  EXPECT_EQ(records[1].at("result"), "1二三四");
  EXPECT_EQ(records[2].at("name"), "王五");
}

TEST_F(NoticesTest, ANoticeThatCannotBeReadClosesTheConnectionWithoutAReply) {
  AddNotice("m.txt", NoticeText(3));
  PutOutside("outside.txt", NoticeText(3));
  PutInStore("ZPVpublicity/folder.txt/inner.txt", "");
  std::filesystem::create_symlink(Dir().File("outside.txt"), Root() + "/ZPVpublicity/link.txt");
  for (const char* target : {"/mreportin&pagenum=0&filename=nosuch",
                             "/mreportin&pagenum=0",  // no filename: names ".txt"
                             "/mreportin&pagenum=0&filename=folder",
                             "/mreportin&pagenum=0&filename=../../outside",
                             "/mreportin&pagenum=0&filename=..\\..\\outside",
                             "/mreportin&pagenum=0&filename=link"}) {
    RawReply reply = Get(Port(), target);
    EXPECT_EQ(reply.bytes, "") << target;
    EXPECT_FALSE(reply.timed_out) << target;
  }
}

TEST(NoticeResultTest, KeepsWholeCharactersThatFitTheStoredByteCount) {
  struct Case {
    const char* utf8;
    const char* encoding;
    const char* kept;
  };
  const Case cases[] = {
      {"01:02:03.45", "GBK", "01:02:03"},
      {"0:41:10", "GBK", "0:41:10"},
      {"", "GBK", ""},
      {"未完成比赛", "GBK", "未完成比"},
      {"1二三四五", "GBK", "1二三四"},
      {"未完成比赛", "UTF-8", "未完"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LeadingEncodedBytes(c.utf8, 8, c.encoding), c.kept) << c.utf8 << " " << c.encoding;
  }
}

}  // namespace
}  // namespace ludora

// Publicity notices end to end: the listing and the record pages, served by the real
// server from a store in a temporary folder, with notices stored in GBK.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "data/text_encoding.h"
#include "handlers/media/notice_store.h"
#include "handlers/media/result_records.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace ludora {
namespace {

using testing::Get;
using testing::RawReply;
using testing::Split;
using testing::SplitReply;
using testing::TempDir;
using testing::TestServer;
using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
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

class NoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(store_);
    config_.store.root = store_;
    server_ = std::make_unique<TestServer>(config_);
    ASSERT_TRUE(server_->Started());
  }

  // Stores a notice under file_name (bytes as on disk), its UTF-8 text turned into GBK.
  void AddNotice(const std::string& file_name, const std::string& utf8_text) {
    dir_.Write("store/ZPVpublicity/" + file_name, Utf8ToGbk(utf8_text));
  }

  // The reply body, after checking the header's date format (listing: reply format, no
  // blank after the comma; pages: the worker's start date, file format) and that the
  // Content-Length counts the bytes of the body.
  std::string Body(const std::string& target) {
    RawReply reply = Get(server_->Port(), target);
    SplitReply split = Split(reply.bytes);
    const char* date = target.starts_with("/mreportselect")
                           ? "\r\nDate: [A-Z][a-z][a-z],[0-9][0-9] "
                           : "\r\nDate: [A-Z][a-z][a-z], [0-9][0-9] ";
    EXPECT_THAT(split.header, ContainsRegex(date)) << target;
    EXPECT_THAT(split.header,
                HasSubstr("\r\nContent-Length: " + std::to_string(split.body.size()) + "\r\n"));
    return split.body;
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

  TempDir dir_;
  std::string store_ = dir_.Path() + "/store";
  Config config_ = testing::TestConfig(dir_.Path());
  std::unique_ptr<TestServer> server_;
};

TEST_F(NoticesTest, ListingTitlesEachReadableNoticeInNameOrder) {
  AddNotice("b2024.txt", "公告\n黄河马拉松\n男子\"全程\"\n~\n");
  AddNotice("a2024.txt", "only one line\n");
  AddNotice(Utf8ToGbk("成绩公告") + ".txt", "x\n夜跑\n女子组\n");
  AddNotice("readme.doc", "x\nnot\na notice\n");
  dir_.Write("store/ZPVpublicity/folder.txt/inner.txt", "");
  dir_.Write("outside.txt", "x\nsecret\ntitle\n");
  std::filesystem::create_symlink(dir_.File("outside.txt"), store_ + "/ZPVpublicity/escape.txt");
  std::filesystem::create_symlink(store_ + "/nowhere.txt", store_ + "/ZPVpublicity/gone.txt");

  const std::string body = Body("/mreportselect");
  EXPECT_EQ(Json::parse(body),
            Json::parse(R"({"pn":[{"checked":"true","name":"--","filename":"a2024"},)"
                        R"({"checked":"true","name":"黄河马拉松--男子\"全程\"","filename":"b2024"},)"
                        R"({"checked":"true","name":"夜跑--女子组","filename":"成绩公告"}]})"))
      << body;
}

TEST_F(NoticesTest, AMissingOrEmptyFolderGivesAnEmptyListing) {
  EXPECT_EQ(Body("/mreportselect"), "{\"pn\":[]}");
  std::filesystem::create_directories(store_ + "/ZPVpublicity");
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
  dir_.Write("outside.txt", NoticeText(3));
  dir_.Write("store/ZPVpublicity/folder.txt/inner.txt", "");
  std::filesystem::create_symlink(dir_.File("outside.txt"), store_ + "/ZPVpublicity/link.txt");
  for (const char* target : {"/mreportin&pagenum=0&filename=nosuch",
                             "/mreportin&pagenum=0",  // no filename: names ".txt"
                             "/mreportin&pagenum=0&filename=folder",
                             "/mreportin&pagenum=0&filename=../../outside",
                             "/mreportin&pagenum=0&filename=..\\..\\outside",
                             "/mreportin&pagenum=0&filename=link"}) {
    RawReply reply = Get(server_->Port(), target);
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

// Publishing notices: text and CSV uploads written as the store's GBK notice files, the
// preview checked against what the real server's "mreportselect" and "mreportin" answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "base/text_encoding.h"
#include "console/notice_publish.h"
#include "support/store_publish_fixture.h"

namespace ludora {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;

// Each test publishes through store_ and reads the outcome back in two ways: as bytes on disk
// under Root(), and as the server's JSON replies through Listing and Page. Items turns the preview
// records the console returns into the same JSON form, so a preview page and a reply compare as
// whole arrays. Publishing has to come first, because the replies follow what the store holds at
// that moment.
class NoticePublishTest : public testing::StorePublishTest {
 protected:
  NoticeUpload Upload(const std::string& name, const std::string& bytes,
                      NoticeFormat format = NoticeFormat::kText) {
    NoticeUpload upload;
    upload.name = name;
    upload.format = format;
    upload.bytes = Keep(bytes);
    return upload;
  }

  Json Listing() { return Json::parse(CheckedBody("/mreportselect", testing::kReplyDateLine)).at("pn"); }

  // Pages count from 0, so a notice of three pages answers on 0 to 2. A reply without listData
  // makes at() throw, which fails the test instead of passing for an empty page.
  Json Page(const std::string& name, int page) {
    return Json::parse(CheckedBody("/mreportin&pagenum=" + std::to_string(page) + "&filename=" + name,
                                   testing::kFileDateLine))
        .at("listData");
  }

  // The four members must be exactly those of a listData entry: JSON equality fails on a missing
  // or extra member, and arrays compare in order.
  static Json Items(const std::vector<NoticeRecord>& records) {
    Json items = Json::array();
    for (const NoticeRecord& r : records) {
      items.push_back({{"rank", r.rank}, {"code", r.code}, {"name", r.name}, {"result", r.result}});
    }
    return items;
  }
};

// A heading and records ranked 1 to count, the last one with a result of Chinese text.
std::string NoticeText(int count) {
  std::string text = "2024-05-19\n2024西湖10公里\n男子组成绩公示\n名次 参赛号 姓名 成绩\n~\n";
  for (int rank = 1; rank <= count; ++rank) {
    text += std::to_string(rank) + "\nA" + std::to_string(1000 + rank) + "\n选手" + std::to_string(rank) +
            "\n" + (rank == count ? "未完成比赛" : "00:33:10.19") + "\n男\n~\n";
  }
  return text;
}

TEST_F(NoticePublishTest, ATextNoticeIsListedAndPagedAsThePreviewShows) {
  PreparedNotice published = PublishNotice(store_, Upload("2024xihu10k", Utf8ToGbk(NoticeText(25))));
  ASSERT_TRUE(published.ok()) << published.error;
  EXPECT_EQ(published.read_as, "GBK");
  EXPECT_FALSE(published.replaces);
  EXPECT_EQ(published.store_path, "ZPVpublicity/2024xihu10k.txt");
  std::string expected_file = NoticeText(25);
  // Stepping by 2 passes the whole inserted "\r\n"; a step of 1 would find the same "\n" again and
  // never end.
  for (size_t at = 0; (at = expected_file.find('\n', at)) != std::string::npos; at += 2) {
    expected_file.replace(at, 1, "\r\n");
  }
  EXPECT_EQ(testing::ReadFile(Root() + "/ZPVpublicity/2024xihu10k.txt"), Utf8ToGbk(expected_file));

  EXPECT_EQ(published.title, "2024西湖10公里--男子组成绩公示");
  EXPECT_EQ(published.record_count, 25u);
  // 25 records fill two pages of ten and leave five for the third.
  ASSERT_EQ(published.pages.size(), 3u);
  EXPECT_EQ(published.pages[2].size(), 5u);
  // The five characters of this result take ten bytes in GBK, so the first eight hold four whole
  // ones. The file compared above still keeps the full text.
  EXPECT_EQ(published.pages[2].back().result, "未完成比");  // 8 bytes of GBK
  EXPECT_EQ(Listing(), Json::parse(R"([{"checked":"true","name":"2024西湖10公里--男子组成绩公示",)"
                                   R"("filename":"2024xihu10k"}])"));
  for (int page = 0; page < 3; ++page) {
    EXPECT_EQ(Page("2024xihu10k", page), Items(published.pages[static_cast<size_t>(page)])) << page;
  }
  EXPECT_EQ(Page("2024xihu10k", 3), Json::array());

  // Published again, it replaces the one there.
  PreparedNotice again = PublishNotice(store_, Upload("2024xihu10k", NoticeText(2)));
  ASSERT_TRUE(again.ok()) << again.error;
  EXPECT_TRUE(again.replaces);
  // The second upload holds two records, so none of the 25 earlier ones may remain on the page.
  EXPECT_EQ(Page("2024xihu10k", 0), Items(again.pages[0]));
  EXPECT_EQ(Listing().size(), 1u);
}

TEST_F(NoticePublishTest, ACsvNoticeTakesItsHeadingFromTheForm) {
  NoticeUpload upload = Upload("huanghe-2024",
                               "名次,参赛号,姓名,成绩,性别\r\n1,A1003,李勇,00:56:46.13,男\r\n2,A1006,张平,00:57:01,男\r\n",
                               NoticeFormat::kCsv);
  upload.first_line = "2024-04-21";
  upload.title = " 黄河风情线骑行 ";
  upload.subtitle = "公开组成绩公示";
  PreparedNotice published = PublishNotice(store_, upload);
  ASSERT_TRUE(published.ok()) << published.error;
  // The three form fields become the first three lines, the title without its outer spaces. The
  // CSV's first row becomes the fourth, its cells joined by spaces, and each later row is written
  // one cell to a line and closed by "~".
  EXPECT_EQ(testing::ReadFile(Root() + "/ZPVpublicity/huanghe-2024.txt"),
            Utf8ToGbk("2024-04-21\r\n黄河风情线骑行\r\n公开组成绩公示\r\n名次 参赛号 姓名 成绩 性别\r\n~\r\n"
                      "1\r\nA1003\r\n李勇\r\n00:56:46.13\r\n男\r\n~\r\n"
                      "2\r\nA1006\r\n张平\r\n00:57:01\r\n男\r\n~\r\n"));
  EXPECT_EQ(Listing().at(0).at("name"), "黄河风情线骑行--公开组成绩公示");
  EXPECT_EQ(Page("huanghe-2024", 0), Items(published.pages[0]));
  EXPECT_EQ(published.pages[0].size(), 2u);

  EXPECT_EQ(RemoveNotice(store_, "huanghe-2024"), "");
  EXPECT_EQ(Listing(), Json::array());
}

TEST_F(NoticePublishTest, RefusesWhatWouldNotReadBackAndWritesNothing) {
  // These three CSV uploads share one well-formed row and differ only in the title, so it is the
  // title that gets them refused.
  NoticeUpload csv_title = Upload("a", "h\n1,A1,n,r\n", NoticeFormat::kCsv);
  csv_title.title = "夜跑•女子";
  NoticeUpload csv_untitled = Upload("a", "h\n1,A1,n,r\n", NoticeFormat::kCsv);
  NoticeUpload csv_broken_title = Upload("a", "h\n1,A1,n,r\n", NoticeFormat::kCsv);
  csv_broken_title.title = "one\ntwo";
  const struct {
    const char* name;
    NoticeUpload upload;
    const char* error;
  } cases[] = {
      {"an emoji in a record", Upload("a", NoticeText(1) + "2\nA2\n李四😀\nr\n~\n"),
       "line 14: \"😀\" (U+1F600) has no form in GBK"},
      {"a heading of two lines", Upload("a", "event\ncategory\n~\n1\nA1\nn\nr\n~\n"), "the heading needs three lines"},
      {"a record of three lines", Upload("a", NoticeText(1) + "2\nA2\nn\n~\n"), "line 12: a record needs four lines"},
      {"no heading", Upload("a", ""), "no heading"},
      {"a title GBK lacks", csv_title, "the title: \"•\" (U+2022) has no form in GBK"},
      {"no title", csv_untitled, "needs a title"},
      {"a title of two lines", csv_broken_title, "must not hold line breaks"},
      {"a name that climbs", Upload("../x", NoticeText(1)), "the notice's file name"},
      {"a name with a slash", Upload("a/b", NoticeText(1)), "the notice's file name"},
      {"a Chinese name", Upload("成绩", NoticeText(1)), "the notice's file name"},
      {"an empty name", Upload("", NoticeText(1)), "the notice's file name"},
  };
  for (const auto& c : cases) {
    PreparedNotice published = PublishNotice(store_, c.upload);
    EXPECT_FALSE(published.ok()) << c.name;
    EXPECT_THAT(published.error, HasSubstr(c.error)) << c.name;
  }
  // Looked at once after all the cases, so a write by any one of them shows; even the folder must
  // not have been made.
  EXPECT_FALSE(std::filesystem::exists(Root() + "/ZPVpublicity"));
  EXPECT_FALSE(std::filesystem::exists(Dir().File("x.txt")));
}

}  // namespace
}  // namespace ludora

// The photo listings end to end: real server, real client, a store in a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text_encoding.h"
#include "support/file_store_fixture.h"

namespace ludora {
namespace {

using ::testing::HasSubstr;

class PhotoListingTest : public testing::FileStoreTest {
 protected:
  // Creates an empty file or, for a name ending in "/", a folder below the store root.
  void Add(const std::string& store_path) {
    if (store_path.ends_with("/")) {
      std::filesystem::create_directories(Root() + "/" + store_path);
    } else {
      PutInStore(store_path, "");
    }
  }

  // The reply body, after checking the reply header: reply-format date and a
  // Content-Length that counts the bytes of the body.
  std::string Body(const std::string& target) {
    return CheckedBody(target, testing::kReplyDateLine);
  }

  // The values of member of every item of a {"pn":[...]} body.
  static std::vector<std::string> Members(const std::string& body, const char* member) {
    const nlohmann::json reply = nlohmann::json::parse(body);
    std::vector<std::string> values;
    for (const auto& item : reply.at("pn")) values.push_back(item.at(member));
    return values;
  }
};

TEST_F(PhotoListingTest, PicturesArePagedNineAtATimeInNameOrder) {
  const std::string small = "ZPVpicture/2024051801/li/small/";
  for (int i = 1; i <= 19; ++i) Add(small + (i < 10 ? "img0" : "img") + std::to_string(i) + ".jpg");
  Add(small + "IMG20.JPG");  // camera-style upper case is a picture too
  Add(small + ".jpg");       // empty title: neither listed nor counted
  Add(small + "img99.png");
  Add(small + "notes.txt");
  Add("ZPVpicture/2024051801/li/big/extra.jpg");

  const std::vector<std::string> page0 = {"IMG20", "img01", "img02", "img03", "img04",
                                          "img05", "img06", "img07", "img08"};
  const std::vector<std::string> page1 = {"img09", "img10", "img11", "img12", "img13",
                                          "img14", "img15", "img16", "img17"};
  const std::vector<std::string> page2 = {"img18", "img19"};
  const struct {
    std::string page;  // the pagenumber parameter, "<none>" for none
    std::vector<std::string> titles;
  } cases[] = {
      {"pagenumber=0", page0},   {"pagenumber=1", page1},       {"pagenumber=2", page2},
      {"pagenumber=3", {}},      {"pagenumber=-1", {}},         {"pagenumber=", page0},
      {"pagenumber=abc", page0}, {"pagenumber=%201", page0},
      {"pagenumber=+1", page1},  {"pagenumber=2x", page2},  {"pagenumber=99999999999", {}}, {"<none>", page0},
  };
  for (const auto& c : cases) {
    std::string target = "/protocol9picname&date=20240518&numnum=01&name9pic=li";
    if (c.page != "<none>") target += "&" + c.page;
    EXPECT_EQ(Members(Body(target), "filename"), c.titles) << c.page;
  }
}

TEST_F(PhotoListingTest, PhotographersAreEveryEntryByTitleInUtf8) {
  const std::string event = "ZPVpicture/2024051801/";
  Add(event + "wang/");
  Add(event + "li/");
  Add(event + Utf8ToGbk("张三") + "/");  // a name written by a GBK system
  Add(event + "zhao.team/");            // a folder is titled like a file
  Add(event + "readme.txt");
  Add(event + "say \"cheese\"/");
  Add(event + ".profile");              // empty title

  const std::string body = Body("/protocolcameraman&date=20240518&numnum=01");
  EXPECT_EQ(Members(body, "name"),
            (std::vector<std::string>{"li", "readme", "say \"cheese\"", "wang", "zhao", "张三"}));
  const nlohmann::json reply = nlohmann::json::parse(body);
  for (const auto& item : reply.at("pn")) EXPECT_EQ(item.at("checked"), "true");
  EXPECT_THAT(body, HasSubstr("{\"checked\":\"true\",\"name\":\"li\"},"));
}

TEST_F(PhotoListingTest, MissingOrEscapingFoldersGiveAnEmptyList) {
  Add("ZPVpicture/2024051801/li/small/img01.jpg");
  PutOutside("outside/small/stolen.jpg", "");  // beside the store root, not in it
  const char* targets[] = {
      "/protocolcameraman&date=20240518&numnum=02",
      "/protocol9picname&date=20240518&numnum=02&name9pic=li&pagenumber=0",
      "/protocol9picname&date=20240518&numnum=01&name9pic=wang&pagenumber=0",
      "/protocolcameraman&date=..&numnum=/..",                   // the store's parent
      "/protocol9picname&date=20240518&numnum=01&name9pic=../../../outside&pagenumber=0",
  };
  for (const char* target : targets) EXPECT_EQ(Body(target), "{\"pn\":[]}") << target;
}

}  // namespace
}  // namespace ludora

// Who may reach what, through the console's real listener: a POST without its session's
// form token changes nothing; an organiser sees only the competitions named on its
// account, and another one, or an admin's page, is to it a page that does not exist; the
// console answers only its own host names; and a large upload reaches its page whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "console/layout.h"
#include "support/console_client.h"
#include "support/console_server.h"
#include "support/test_database.h"

namespace ludora {
namespace {

using testing::ConsoleClient;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TestAccount;

// Each test starts its own console server, makes the accounts it needs and talks to the server
// over HTTP, while a root session looks at the tables directly. Both seeded competitions begin
// with a fee of 100, so the stored fee shows whether a posted form took effect. A browser must
// first log in and then fetch a page, because a post is accepted only with the form token of its
// session. The upload test adds a page of its own and shares what that page received through a
// locked static object.
class ConsoleAccessTest : public ::testing::Test {
 protected:
  ConsoleAccessTest() {
    for (const std::string* name : {&mine_, &theirs_}) {
      root_.Execute(
          "INSERT INTO `competition`.`list` (`name`, `fee`, `competitionid`, `group1`) "
          "VALUES (?, '100', ?, 'A')",
          {*name, "a" + suffix_});
    }
  }
  ~ConsoleAccessTest() override {
    for (const std::string* name : {&mine_, &theirs_}) {
      // The pattern also takes rows whose name only begins with the seeded one.
      root_.Execute("DELETE FROM `competition`.`list` WHERE `name` LIKE ?", {*name + "%"});
    }
  }

  // Must stay above the two names, since members are initialised in the order of declaration and
  // both are built from it.
  const std::string suffix_ = testing::UniqueSuffix();
  const std::string mine_ = "Mine " + suffix_;
  const std::string theirs_ = "Theirs " + suffix_;
  DbSession root_ = testing::OpenTestSession("");
};

TEST_F(ConsoleAccessTest, AnOrganiserSeesOnlyItsCompetitionsAndNoAdminPage) {
  testing::ConsoleServer console;
  // The list at the end names the competitions this organiser may see; the other seeded one is
  // left out on purpose.
  TestAccount organiser(console.Databases(), "org" + suffix_, Role::kOrganiser, {mine_});
  ConsoleClient browser(console.Port());
  ASSERT_EQ(browser.LogIn(organiser.Name(), organiser.Password()).status, 303);

  const std::string list = browser.Get("/competitions").body;
  EXPECT_THAT(list, HasSubstr(mine_));
  EXPECT_THAT(list, Not(HasSubstr(theirs_)));
  EXPECT_THAT(browser.Get("/").body, Not(HasSubstr("nav-accounts")));

  // The names hold a space, so they must be encoded before they go into a query string.
  const std::string mine = PercentEncode(mine_);
  const std::string theirs = PercentEncode(theirs_);
  // The same addresses answer 200 for the organiser's own competition, so the 404s below come from
  // whose competition it is and not from a wrong address.
  EXPECT_EQ(browser.Get("/competition?c=" + mine).status, 200);
  EXPECT_EQ(browser.Get("/competition/edit?c=" + mine + "&list=list").status, 200);
  const struct {
    const char* method;
    std::string target;
  } refused[] = {
      {"GET", "/competition?c=" + theirs},
      {"GET", "/competition/edit?c=" + theirs + "&list=list"},
      {"GET", "/competition?c="},
      {"GET", "/competition?c=" + PercentEncode("No such " + suffix_)},
      {"GET", "/accounts"},
      {"GET", "/audit"},
      {"GET", "/tracks"},
      {"GET", "/competitions/new"},
      {"GET", "/no-such-page"},
  };
  for (const auto& c : refused) {
    const ConsoleClient::Page page = browser.Get(c.target);
    EXPECT_EQ(page.status, 404) << c.target;
    EXPECT_THAT(page.body, HasSubstr("There is no such page.")) << c.target;
  }
  // Posted, the other organiser's competition is not there either, and stays as it was.
  browser.Get("/competition/edit?c=" + mine + "&list=list");
  const ConsoleClient::Page posted = browser.Post(
      "/competition/edit",
      {{"c", theirs_}, {"list", "list"}, {"name", theirs_}, {"fee", "1"}, {"competitionid", "x"}});
  // 404 and not 403: the form came with a valid token, and the refusal is about the competition.
  EXPECT_EQ(posted.status, 404);
  EXPECT_EQ(
      ColumnText(root_.Query("SELECT `fee` FROM `competition`.`list` WHERE `name` = ?", {theirs_})
                     ->front(),
                 0),
      "100");
  EXPECT_EQ(
      browser
          .Post("/competitions/new",
                {{"list", "list"}, {"name", "x" + suffix_}, {"fee", "1"}, {"competitionid", "x"}})
          .status,
      404);
}

TEST_F(ConsoleAccessTest, APostWithoutItsSessionsFormTokenChangesNothing) {
  testing::ConsoleServer console;
  TestAccount admin(console.Databases(), "admin" + suffix_, Role::kAdmin);
  ConsoleClient browser(console.Port());
  ASSERT_EQ(browser.LogIn(admin.Name(), admin.Password()).status, 303);
  browser.Get("/competition/edit?c=" + PercentEncode(mine_) + "&list=list");
  // A complete form that would be accepted, so that the token is the only thing that differs
  // between the posts below.
  const ConsoleClient::Fields edit{{"c", mine_},
                                   {"list", "list"},
                                   {"name", mine_},
                                   {"fee", "55"},
                                   {"competitionid", "a" + suffix_},
                                   {"group1", "A"}};
  EXPECT_EQ(browser.PostWithoutToken("/competition/edit", edit).status, 403);
  // Another session's token is no better: a token belongs to its session.
  ConsoleClient other(console.Port());
  // The same account logs in a second time, so the two tokens differ by session and not by user or
  // role.
  ASSERT_EQ(other.LogIn(admin.Name(), admin.Password()).status, 303);
  other.Get("/");
  // Changed in a copy, because the untouched form is posted again at the end.
  ConsoleClient::Fields forged = edit;
  forged.emplace_back("csrf", other.FormToken());
  const ConsoleClient::Page refused = browser.Post("/competition/edit", forged);
  EXPECT_EQ(refused.status, 403);
  EXPECT_THAT(refused.body, HasSubstr("Nothing was changed"));
  // Logging out needs the token as well. The session outlives this refusal, or the last post of
  // the test could not succeed.
  EXPECT_EQ(browser.PostWithoutToken("/logout", {}).status, 403);
  EXPECT_EQ(
      ColumnText(
          root_.Query("SELECT `fee` FROM `competition`.`list` WHERE `name` = ?", {mine_})->front(),
          0),
      "100");
  // With it, the same form is taken.
  EXPECT_EQ(browser.Post("/competition/edit", edit).status, 303);
  // The fee moves from 100 to 55 only now, which shows that the earlier posts failed for their
  // token and not for their fields.
  EXPECT_EQ(
      ColumnText(
          root_.Query("SELECT `fee` FROM `competition`.`list` WHERE `name` = ?", {mine_})->front(),
          0),
      "55");
}

TEST_F(ConsoleAccessTest, OnlyItsOwnHostNamesAreAnswered) {
  testing::ConsoleServer console([](Config& config) { config.console.hosts = "console.example.com"; });
  // Loopback names are answered although only console.example.com is configured; letter case does
  // not matter and a port may follow. A longer name that merely begins with the configured one is
  // refused with 421. The 303 is the redirect a browser gets that has not logged in.
  for (const auto& [host, status] :
       std::vector<std::pair<std::string, int>>{{"127.0.0.1", 303},
                                                {"localhost:1971", 303},
                                                {"Console.Example.COM", 303},
                                                {"evil.example", 421},
                                                {"console.example.com.evil.example", 421}}) {
    ConsoleClient browser(console.Port(), host);
    EXPECT_EQ(browser.Get("/").status, status) << host;
  }
}

// Many megabytes of files in one multipart form, as a page of uploads takes them: read
// whole, checked for the form token like any form, and handed to the page as bytes.
struct Uploaded {
  // Guards the fields below, since the page runs on a thread of the server while the test reads
  // them on its own.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> files;  // filename, bytes
  std::string content_type;
};
// The page handler takes only the request and the context, so it can reach the test's data only
// through a static object.
Uploaded& LastUpload() {
  static Uploaded uploaded;
  return uploaded;
}

PageReply TakeUpload(PageRequest& request, const ConsoleContext&) {
  std::lock_guard<std::mutex> hold(LastUpload().mutex);
  // Emptied first, so that the count and the files are those of this request alone.
  LastUpload().files.clear();
  for (const FormFile* file : request.form.Files("photos")) {
    // Copies the bytes, so that the test can compare them after the request is gone.
    LastUpload().files.emplace_back(file->filename, std::string(file->bytes));
  }
  LastUpload().content_type = std::string(request.ContentType());
  // The message shows up on the next page the browser opens, where the test looks for it.
  return Redirect("/", "Uploaded " + std::to_string(LastUpload().files.size()) + " files.");
}

TEST_F(ConsoleAccessTest, ALargeUploadReachesItsPageWhole) {
  // The console's own pages stay in the list, because logging in and the front page are still
  // needed beside the added one.
  std::vector<PageRoute> pages(ConsolePages().begin(), ConsolePages().end());
  pages.push_back({"POST", "/upload", Access::kSignedIn, TakeUpload});
  testing::ConsoleServer console([](Config& config) { config.console.max_upload_mb = 64; }, pages);
  TestAccount admin(console.Databases(), "up" + suffix_, Role::kAdmin);
  ConsoleClient browser(console.Port());
  ASSERT_EQ(browser.LogIn(admin.Name(), admin.Password()).status, 303);
  browser.Get("/");

  std::vector<ConsoleClient::File> files;
  for (int i = 0; i < 6; ++i) {
    // Six files of 8 MiB make 48 MiB, under the limit of 64. Each is filled with its own letter, a
    // to f, so files that were swapped or mixed would not compare equal.
    std::string bytes(8 << 20, static_cast<char>('a' + i));
    // Replaces six bytes by six, so the size stays 8 MiB.
    bytes.replace(100, 6, "\r\n--\r\n");  // boundary-like bytes inside a file
    files.push_back({"photos", "IMG_" + std::to_string(i) + ".jpg", "image/jpeg", bytes});
  }
  ConsoleClient::Page page = browser.PostMultipart("/upload", {}, files);
  ASSERT_EQ(page.status, 303) << page.body;
  {
    std::lock_guard<std::mutex> hold(LastUpload().mutex);
    ASSERT_EQ(LastUpload().files.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(LastUpload().files[i].first, files[i].filename);
      // Compared inside EXPECT_TRUE so that a failure prints the index and not two strings of 8
      // MiB.
      EXPECT_TRUE(LastUpload().files[i].second == files[i].bytes) << i;
    }
    EXPECT_THAT(LastUpload().content_type, HasSubstr("multipart/form-data; boundary="));
  }
  EXPECT_THAT(browser.Get("/").body, HasSubstr("Uploaded 6 files."));

  // Without the token the files change nothing; over console.max_upload_mb they are
  // refused before they are read.
  LastUpload().files.clear();
  page = browser.PostMultipart("/upload", {{"csrf", "none"}}, {files[0]});
  EXPECT_EQ(page.status, 403);
  // Had the page run, it would have stored one file, so an empty list shows that the token is
  // checked first.
  EXPECT_TRUE(LastUpload().files.empty());
  // Two more files make eight, 64 MiB of content alone; the part headers and boundaries take the
  // body over the limit.
  files.push_back(files[0]);
  files.push_back(files[0]);
  page = browser.PostMultipart("/upload", {}, files);
  // A server that refuses early may close the connection while the client is still sending, so no
  // status at all is accepted as well as 413.
  EXPECT_TRUE(page.status == 413 || page.status == 0) << page.status;
  EXPECT_TRUE(LastUpload().files.empty());
}

}  // namespace
}  // namespace ludora

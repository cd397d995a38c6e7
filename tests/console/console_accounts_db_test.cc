// The accounts pages, one's own password and the audit log, through the console's real
// listener against the private MariaDB.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "console/audit.h"
#include "console/html.h"
#include "support/console_client.h"
#include "support/console_server.h"
#include "support/test_database.h"

namespace ludora {
namespace {

using testing::ConsoleClient;
using ::testing::HasSubstr;
using ::testing::Not;

// An admin's browser is logged in before each test begins, and the tests drive the account,
// password and audit pages through it, with further clients standing for other people or other
// sessions. A page is fetched before a form is posted, since that gives the client the form token.
// Effects are seen from outside: what another session may still open, which password logs in, and
// what the audit table holds. Names end in the test's suffix, by which the destructor removes the
// rows.
class ConsoleAccountsTest : public ::testing::Test {
 protected:
  ConsoleAccountsTest()
      : admin_(console_.Databases(), "admin" + suffix_, Role::kAdmin), browser_(console_.Port()) {
    root_.Execute(
        "INSERT INTO `competition`.`list` (`name`, `fee`, `competitionid`) VALUES (?, "
        "'10', 'x')",
        {race_});
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(browser_.LogIn(admin_.Name(), admin_.Password()).status, 303);
  }
  ~ConsoleAccountsTest() override {
    root_.Execute("DELETE FROM `competition`.`list` WHERE `name` = ?", {race_});
    // Failed logins are cleared too, because a test here tries to log in to an account that has
    // been removed.
    for (const char* table : {"console_user", "console_user_competition", "console_session",
                              "console_login_failure"}) {
      root_.Execute("DELETE FROM `sporters`.`" + std::string(table) + "` WHERE `name` LIKE ?",
                    {"%" + suffix_});
    }
  }

  const std::string suffix_ = testing::UniqueSuffix();
  const std::string race_ = "Race " + suffix_;
  DbSession root_ = testing::OpenTestSession("");
  // Must be declared before the account and the browser, which need its databases and its port.
  // Members are destroyed in reverse, so the server also outlives both.
  testing::ConsoleServer console_;
  testing::TestAccount admin_;
  ConsoleClient browser_;
};

TEST_F(ConsoleAccountsTest, AnAdminMakesChangesAndRemovesAnOrganisersAccount) {
  const std::string name = "org" + suffix_;
  browser_.Get("/accounts");
  ConsoleClient::Page page = browser_.Post("/accounts", {{"name", name},
                                                         {"role", "organiser"},
                                                         {"competitions", race_},
                                                         {"password", "organiser pass 1"},
                                                         {"again", "organiser pass 2"}});
  EXPECT_EQ(page.status, 400);
  EXPECT_THAT(page.body, HasSubstr("The two passwords differ."));
  // The passwords agree this time, so only the unknown competition can be the reason for the
  // refusal.
  page = browser_.Post("/accounts", {{"name", name},
                                     {"role", "organiser"},
                                     {"competitions", "None " + suffix_},
                                     {"password", "organiser pass 1"},
                                     {"again", "organiser pass 1"}});
  EXPECT_EQ(page.status, 400);
  EXPECT_THAT(page.body, HasSubstr("There is no competition called None"));
  // The same name is accepted now, which shows that the two refused forms left no account behind.
  page = browser_.Post("/accounts", {{"name", name},
                                     {"role", "organiser"},
                                     {"competitions", race_},
                                     {"password", "organiser pass 1"},
                                     {"again", "organiser pass 1"}});
  ASSERT_EQ(page.status, 303) << page.body;

  // A client of its own, so the organiser's session lives beside the admin's and shows what the
  // admin's changes do to it.
  ConsoleClient organiser(console_.Port());
  ASSERT_EQ(organiser.LogIn(name, "organiser pass 1").status, 303);
  EXPECT_THAT(organiser.Get("/competitions").body, HasSubstr(race_));
  EXPECT_EQ(organiser.Get("/accounts").status, 404);

  // Made an admin, the same session sees the admin's pages at its next request.
  browser_.Get("/account?name=" + PercentEncode(name));
  ASSERT_EQ(browser_.Post("/account", {{"name", name}, {"role", "admin"}}).status, 303);
  // 404 a moment ago and 200 now without a new login, so the role is looked up for each request
  // and not kept from the login.
  EXPECT_EQ(organiser.Get("/accounts").status, 200);

  // A new password ends the account's sessions.
  browser_.Get("/account?name=" + PercentEncode(name));
  ASSERT_EQ(
      browser_
          .Post("/account/password",
                {{"name", name}, {"password", "organiser pass 2"}, {"again", "organiser pass 2"}})
          .status,
      303);
  // 303 here is the redirect of a browser without a session; a live session would get the page
  // itself.
  EXPECT_EQ(organiser.Get("/").status, 303);
  ASSERT_EQ(organiser.LogIn(name, "organiser pass 2").status, 303);

  browser_.Get("/account?name=" + PercentEncode(name));
  ASSERT_EQ(browser_.Post("/account/delete", {{"name", name}}).status, 303);
  EXPECT_EQ(organiser.Get("/").status, 303);
  // The password was right until the removal, so the 403 comes from the account being gone.
  EXPECT_EQ(organiser.LogIn(name, "organiser pass 2").status, 403);

  // Filtered by the admin who acted and the account acted on, and sorted by id so that the actions
  // can be compared in order.
  const std::vector<DbRow> audit = *root_.Query(
      "SELECT `action` FROM `sporters`.`audit` WHERE `who` = ? AND `row_key` = ? ORDER BY `id`",
      {admin_.Name(), name});
  std::vector<std::string> actions;
  for (const DbRow& row : audit) actions.push_back(ColumnText(row, 0));
  // Four entries for four changes: the two refused attempts to add the account must not show up as
  // changes.
  EXPECT_EQ(actions, (std::vector<std::string>{"account-add", "account-edit", "account-password",
                                               "account-remove"}));
}

TEST_F(ConsoleAccountsTest, AnAdminKeepsTheirOwnAccountAndRole) {
  browser_.Get("/account?name=" + PercentEncode(admin_.Name()));
  ConsoleClient::Page page = browser_.Post(
      "/account", {{"name", admin_.Name()}, {"role", "organiser"}, {"competitions", race_}});
  // The form is valid in itself and would be accepted for another account; 409 says that it
  // clashes with whose account it is.
  EXPECT_EQ(page.status, 409);
  EXPECT_THAT(page.body, HasSubstr("You cannot take your own admin role away."));
  page = browser_.Post("/account/delete", {{"name", admin_.Name()}});
  EXPECT_EQ(page.status, 409);
  // The page is for admins only, so this one answer shows that the account, its role and the
  // session all survived.
  EXPECT_EQ(browser_.Get("/accounts").status, 200);
}

TEST_F(ConsoleAccountsTest, OnesOwnPasswordNeedsTheCurrentOneAndEndsTheOtherSessions) {
  // A second session of the same account, there to show that the change of password ends it.
  ConsoleClient elsewhere(console_.Port());
  ASSERT_EQ(elsewhere.LogIn(admin_.Name(), admin_.Password()).status, 303);
  browser_.Get("/password");
  // The new password is given correctly twice, so the wrong current one is all that can cause the
  // 403.
  EXPECT_EQ(browser_
                .Post("/password", {{"current", "not it at all"},
                                    {"new", "a newer password"},
                                    {"again", "a newer password"}})
                .status,
            403);
  ConsoleClient::Page page = browser_.Post(
      "/password",
      {{"current", admin_.Password()}, {"new", "a newer password"}, {"again", "a newer password"}});
  ASSERT_EQ(page.status, 303);
  // The session that made the change goes on and shows the message, while the one opened elsewhere
  // is sent to log in again.
  EXPECT_THAT(browser_.Get("/").body, HasSubstr("Your password is changed"));
  EXPECT_EQ(elsewhere.Get("/").status, 303);
  ConsoleClient again(console_.Port());
  EXPECT_EQ(again.LogIn(admin_.Name(), "a newer password").status, 303);
}

TEST_F(ConsoleAccountsTest, TheAuditLogListsNewestFirstFiftyAPage) {
  // An actor other than the logged-in admin, so that the filter of the page leaves out the entry
  // or entries the admin's own actions may cause.
  const std::string who = "auditor" + suffix_;
  {
    // Held only inside this block, so the session goes back to the pool before the pages are
    // requested.
    std::optional<PooledSession> session = console_.Databases().Acquire("sporters");
    ASSERT_TRUE(session);
    const ConsoleTime start = std::chrono::system_clock::now();
    // 51 entries are one more than a page holds, and times a second apart leave no doubt about
    // their order.
    for (int i = 0; i < 51; ++i) {
      ASSERT_TRUE(WriteAudit(*session,
                             {who, "203.0.113.9", "test-entry", race_, "row" + std::to_string(i),
                              "<b>detail " + std::to_string(i) + "</b>"},
                             start + std::chrono::seconds(i)));
    }
  }
  ConsoleClient::Page page = browser_.Get("/audit?who=" + who);
  ASSERT_EQ(page.status, 200);
  // Captures the number in each row's cell, so that the order shown on the page can be read off as
  // integers.
  const std::regex row("<td>row(\\d+)</td>");
  std::vector<int> shown;
  for (std::sregex_iterator it(page.body.begin(), page.body.end(), row), end; it != end; ++it) {
    shown.push_back(std::stoi((*it)[1]));
  }
  ASSERT_EQ(shown.size(), 50u);
  // Newest first, page one runs from row50 down to row1, which is 50 rows; row0, the oldest, is
  // left for page two.
  EXPECT_EQ(shown.front(), 50);
  EXPECT_EQ(shown.back(), 1);
  // The detail was written with tags in it and must come out escaped, or stored text could add
  // markup to the page.
  EXPECT_THAT(page.body, HasSubstr("&lt;b&gt;detail 50&lt;/b&gt;"));
  EXPECT_THAT(page.body, HasSubstr("id=\"pager-next\""));
  page = browser_.Get("/audit?who=" + who + "&page=2");
  EXPECT_THAT(page.body, HasSubstr("<td>row0</td>"));
  // The closing tag belongs to the search text; without it "row1" would also match row10 and the
  // like.
  EXPECT_THAT(page.body, Not(HasSubstr("<td>row1</td>")));
  EXPECT_THAT(page.body, Not(HasSubstr("id=\"pager-next\"")));
}

}  // namespace
}  // namespace ludora

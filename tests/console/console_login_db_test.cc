// Logging in to the console through its real listener, against the private MariaDB: the
// session cookie and what is stored of it, logout, the idle and absolute ends of a
// session (on a clock the test moves), the brake on wrong passwords, the login form's own
// token, and the client a trusted proxy names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "console/credentials.h"
#include "support/console_client.h"
#include "support/console_server.h"
#include "support/test_database.h"

namespace ludora {
namespace {

using testing::ConsoleClient;
using testing::ConsoleServer;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TestAccount;

class ConsoleLoginTest : public ::testing::Test {
 protected:
  // Failed logins count per address, and every test logs in from 127.0.0.1: a test's
  // failures must not hold back the tests after it.
  ~ConsoleLoginTest() override {
    root_.Execute("DELETE FROM console_login_failure WHERE name LIKE ?", {"%" + suffix_});
  }

  // An IPv6 client of a /64 no other test or run uses: failed logins count per address,
  // and those of one test must not hold back another.
  static std::string FreshAddress(int host = 1) {
    std::random_device random;
    char text[64];
    std::snprintf(text, sizeof text, "2001:db8:%x:%x::%x", random() & 0xffff, random() & 0xffff,
                  host);
    return text;
  }

  std::vector<DbRow> Rows(const std::string& statement, const std::vector<std::string>& params) {
    return *root_.Query(statement, params);
  }

  const std::string suffix_ = testing::UniqueSuffix();
  DbSession root_ = testing::OpenTestSession("sporters");
};

TEST_F(ConsoleLoginTest, ASessionIsARandomCookieStoredOnlyAsItsHashAndEndsAtLogout) {
  ConsoleServer console;
  TestAccount admin(console.Databases(), "admin" + suffix_, Role::kAdmin);
  ConsoleClient browser(console.Port());

  // Without a session every page leads to the login page, and back afterwards.
  ConsoleClient::Page page = browser.Get("/competitions");
  EXPECT_EQ(page.status, 303);
  // (cpp-httplib hands the Location header on percent-decoded.)
  EXPECT_EQ(page.location, "/login?next=/competitions");

  page = browser.Get("/login");
  EXPECT_EQ(page.status, 200);
  ASSERT_FALSE(browser.FormToken().empty());
  page = browser.Post(
      "/login",
      {{"name", admin.Name()}, {"password", admin.Password()}, {"next", "/competitions"}});
  ASSERT_EQ(page.status, 303) << page.body;
  EXPECT_EQ(page.location, "/competitions");
  const std::string token = browser.Cookie("console");
  ASSERT_EQ(token.size(), 43u);
  bool flagged = false;
  for (const std::string& cookie : page.set_cookies) {
    if (!cookie.starts_with("console=")) continue;
    flagged = true;
    EXPECT_THAT(cookie, HasSubstr("; HttpOnly"));
    EXPECT_THAT(cookie, HasSubstr("; SameSite=Strict"));
    EXPECT_THAT(cookie, Not(HasSubstr("Secure")));  // console.secure_cookies = false
  }
  EXPECT_TRUE(flagged);
  // The database holds the token's hash, never the token.
  EXPECT_EQ(Rows("SELECT 1 FROM console_session WHERE token_hash = ?", {TokenHash(token)}).size(),
            1u);
  EXPECT_TRUE(Rows("SELECT 1 FROM console_session WHERE token_hash = ?", {token}).empty());

  page = browser.Get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr(admin.Name() + " (admin)"));
  EXPECT_THAT(page.headers.find("Content-Security-Policy")->second,
              HasSubstr("default-src 'none'"));

  page = browser.Post("/logout", {});
  EXPECT_EQ(page.status, 303);
  EXPECT_EQ(page.location, "/login?out=1");
  EXPECT_TRUE(
      Rows("SELECT 1 FROM console_session WHERE token_hash = ?", {TokenHash(token)}).empty());
  // The old cookie opens nothing any more.
  browser.SetCookie("console", token);
  EXPECT_EQ(browser.Get("/").status, 303);
  EXPECT_EQ(Rows("SELECT action FROM audit WHERE who = ? ORDER BY id", {admin.Name()}).size(), 2u);
}

TEST_F(ConsoleLoginTest, BehindTheTlsFrontTheCookieIsSecureAndHostOnly) {
  ConsoleServer console([](Config& config) { config.console.secure_cookies = true; });
  TestAccount admin(console.Databases(), "secure" + suffix_, Role::kAdmin);
  ConsoleClient browser(console.Port());
  const ConsoleClient::Page page = browser.LogIn(admin.Name(), admin.Password());
  ASSERT_EQ(page.status, 303) << page.body;
  EXPECT_EQ(browser.Cookie("__Host-console").size(), 43u);
  for (const std::string& cookie : page.set_cookies) {
    if (cookie.starts_with("__Host-console=")) {
      EXPECT_THAT(cookie, HasSubstr("; Secure"));
      EXPECT_THAT(cookie, HasSubstr("; Path=/"));
    }
  }
}

TEST_F(ConsoleLoginTest, ASessionEndsWhenIdleAndTwelveHoursAfterItsLogin) {
  ConsoleServer console([](Config& config) { config.console.session_idle_min = 30; });
  TestAccount admin(console.Databases(), "idle" + suffix_, Role::kAdmin);

  ConsoleClient idle(console.Port());
  ASSERT_EQ(idle.LogIn(admin.Name(), admin.Password()).status, 303);
  console.Advance(std::chrono::minutes(29));
  EXPECT_EQ(idle.Get("/").status, 200);  // seen: idle counts from here
  console.Advance(std::chrono::minutes(29));
  EXPECT_EQ(idle.Get("/").status, 200);
  console.Advance(std::chrono::minutes(31));
  ConsoleClient::Page page = idle.Get("/audit");
  EXPECT_EQ(page.status, 303);
  EXPECT_EQ(page.location, "/login?next=/audit&ended=1");
  EXPECT_THAT(idle.Get(page.location).body, HasSubstr("Your session has ended"));

  // However busy, twelve hours after the login.
  ConsoleClient busy(console.Port());
  ASSERT_EQ(busy.LogIn(admin.Name(), admin.Password()).status, 303);
  for (int minutes = 25; minutes < 12 * 60; minutes += 25) {
    console.Advance(std::chrono::minutes(25));
    ASSERT_EQ(busy.Get("/").status, 200) << minutes;
  }
  console.Advance(std::chrono::minutes(25));
  EXPECT_EQ(busy.Get("/").status, 303);
}

TEST_F(ConsoleLoginTest, TheSixthAttemptAfterFiveWrongPasswordsWaitsEvenWithTheRightOne) {
  ConsoleServer console([](Config& config) { config.server.trusted_proxies = "127.0.0.1"; });
  TestAccount organiser(console.Databases(), "brake" + suffix_, Role::kAdmin);
  ConsoleClient browser(console.Port());
  const httplib::Headers from{{"X-Real-IP", FreshAddress()}};
  for (int attempt = 1; attempt <= 5; ++attempt) {
    const ConsoleClient::Page page =
        browser.LogIn(organiser.Name(), "wrong password " + std::to_string(attempt), from);
    EXPECT_EQ(page.status, 403) << attempt;
    EXPECT_THAT(page.body, HasSubstr("Wrong name or password."));
  }
  ConsoleClient::Page page = browser.LogIn(organiser.Name(), organiser.Password(), from);
  EXPECT_EQ(page.status, 429);
  EXPECT_THAT(page.body, HasSubstr("wait 15 minutes"));
  EXPECT_NE(page.headers.find("Retry-After"), page.headers.end());
  EXPECT_EQ(browser.Cookie("console"), "");
  // Another name from the same address waits too; the failures are rows every node sees.
  EXPECT_EQ(browser.LogIn("nobody" + suffix_, "whatever it is", from).status, 429);
  EXPECT_EQ(Rows("SELECT 1 FROM console_login_failure WHERE name = ?", {organiser.Name()}).size(),
            5u);
  EXPECT_EQ(
      Rows("SELECT 1 FROM audit WHERE who = ? AND action = 'login-failed'", {organiser.Name()})
          .size(),
      5u);
  EXPECT_EQ(
      Rows("SELECT 1 FROM audit WHERE who = ? AND action = 'login-throttled'", {organiser.Name()})
          .size(),
      1u);
  EXPECT_THAT(testing::ReadFile(console.GetConfig().log.errors), HasSubstr("登录失败"));
  EXPECT_THAT(testing::ReadFile(console.GetConfig().log.errors),
              Not(HasSubstr("wrong password 1")));

  console.Advance(std::chrono::minutes(15));
  page = browser.LogIn(organiser.Name(), organiser.Password(), from);
  EXPECT_EQ(page.status, 303) << page.body;
}

// A client behind the front is counted by the address the front names: another phone
// behind the same front is not held back by the first one's failures.
TEST_F(ConsoleLoginTest, TheBrakeAndTheAuditLogTakeTheAddressATrustedProxyNames) {
  ConsoleServer console([](Config& config) { config.server.trusted_proxies = "127.0.0.1"; });
  TestAccount admin(console.Databases(), "proxied" + suffix_, Role::kAdmin);
  ConsoleClient first(console.Port());
  const std::string first_address = FreshAddress(7);
  const httplib::Headers from_first{{"X-Real-IP", first_address}};
  for (int attempt = 0; attempt < 5; ++attempt) {
    EXPECT_EQ(first.LogIn("typo" + suffix_, "wrong password", from_first).status, 403);
  }
  EXPECT_EQ(first.LogIn(admin.Name(), admin.Password(), from_first).status, 429);
  ConsoleClient second(console.Port());
  const std::string second_address = FreshAddress(8);
  EXPECT_EQ(second.LogIn(admin.Name(), admin.Password(), {{"X-Real-IP", second_address}}).status,
            303);
  const std::vector<DbRow> logins =
      Rows("SELECT address FROM audit WHERE who = ? AND action = 'login'", {admin.Name()});
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(ColumnText(logins[0], 0), second_address);
}

TEST_F(ConsoleLoginTest, TheLoginFormNeedsItsOwnTokenAndSendsOnlyToThisConsole) {
  ConsoleServer console;
  TestAccount admin(console.Databases(), "token" + suffix_, Role::kAdmin);
  ConsoleClient browser(console.Port());
  browser.Get("/login");
  // Without the token, or with another, nobody is logged in.
  EXPECT_EQ(
      browser.PostWithoutToken("/login", {{"name", admin.Name()}, {"password", admin.Password()}})
          .status,
      403);
  EXPECT_EQ(browser
                .Post("/login",
                      {{"csrf", "forged"}, {"name", admin.Name()}, {"password", admin.Password()}})
                .status,
            403);
  EXPECT_EQ(browser.Cookie("console"), "");
  // A next page elsewhere is not followed.
  const ConsoleClient::Page page = browser.Post(
      "/login",
      {{"name", admin.Name()}, {"password", admin.Password()}, {"next", "//evil.example/"}});
  EXPECT_EQ(page.status, 303);
  EXPECT_EQ(page.location, "/");
}

}  // namespace
}  // namespace ludora

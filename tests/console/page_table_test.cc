// The page table and the pieces every page is made of: which role reaches which page,
// what a request for a path that is not there (or not with that method) finds, and that a
// form that changes something always carries the session's form token.
#include "console/page_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "console/layout.h"

namespace ludora {
namespace {

using ::testing::HasSubstr;

TEST(PageTable, EachRoleReachesItsPagesOnly) {
  const struct {
    Access access;
    bool admin;
    bool organiser;
  } cases[] = {
      {Access::kAnyone, true, true},
      {Access::kSignedIn, true, true},
      // An organiser's competitions are checked against the account afterwards.
      {Access::kCompetition, true, true},
      {Access::kAdmin, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoleMayUse(c.access, Role::kAdmin), c.admin);
    EXPECT_EQ(RoleMayUse(c.access, Role::kOrganiser), c.organiser);
  }
  bool known = false;
  for (const char* admin_page : {"/accounts", "/audit", "/tracks", "/competitions/new"}) {
    const PageRoute* page = FindPage(ConsolePages(), "GET", admin_page, &known);
    ASSERT_NE(page, nullptr) << admin_page;
    EXPECT_EQ(page->access, Access::kAdmin) << admin_page;
  }
  for (const char* one_competition : {"/competition", "/competition/edit"}) {
    EXPECT_EQ(FindPage(ConsolePages(), "GET", one_competition, &known)->access,
              Access::kCompetition);
  }
}

TEST(PageTable, FindsAPageByMethodAndPathAlone) {
  bool known = false;
  const PageRoute* page = FindPage(ConsolePages(), "GET", "/login", &known);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->access, Access::kAnyone);
  EXPECT_EQ(FindPage(ConsolePages(), "DELETE", "/login", &known), nullptr);
  EXPECT_TRUE(known);  // 405, not 404
  EXPECT_EQ(FindPage(ConsolePages(), "GET", "/login/", &known), nullptr);
  EXPECT_FALSE(known);
  EXPECT_EQ(FindPage(ConsolePages(), "GET", "/LOGIN", &known), nullptr);

  std::set<std::string> rows;
  for (const PageRoute& row : ConsolePages()) {
    EXPECT_TRUE(row.method == "GET" || row.method == "POST") << row.path;
    EXPECT_TRUE(rows.insert(std::string(row.method) + " " + std::string(row.path)).second)
        << row.path << " twice";
    // Only pages to look at are linked.
    if (!row.title.empty()) {
      EXPECT_EQ(row.method, "GET") << row.path;
    }
    // A visitor without a session posts only the login form.
    if (row.method == "POST" && row.access == Access::kAnyone) {
      EXPECT_EQ(row.path, "/login");
    }
  }
}

TEST(PageLayout, FormsThatChangeSomethingCarryTheFormToken) {
  HttpRequest http;
  DbPool databases{DatabaseConfig{}};  // never asked for a session here
  PageRequest request(http, databases);
  request.form_token = "token-of-the-session";
  Html html;
  {
    auto form = PostForm(html, request, "/competition/edit", "competition");
    TextField(html, "competition", "Name", "name", "黄河 <赛>",
              FieldOptions().Required().Most(255));
    SubmitButton(html, "competition", "Save");
  }
  EXPECT_THAT(html.Str(),
              HasSubstr("<form method=\"post\" action=\"/competition/edit\" "
                        "id=\"competition\" accept-charset=\"utf-8\"><input "
                        "type=\"hidden\" name=\"csrf\" value=\"token-of-the-session\">"));
  EXPECT_THAT(html.Str(), HasSubstr("<input type=\"text\" id=\"competition-name\" name=\"name\" "
                                    "value=\"黄河 &lt;赛&gt;\" required maxlength=\"255\">"));
  EXPECT_THAT(html.Str(), HasSubstr("id=\"competition-submit\""));
  EXPECT_TRUE(html.Str().ends_with("</form>"));
}

}  // namespace
}  // namespace ludora

// Competitions, places and tracks edited through the console's real listener, against the
// private MariaDB, and what the mini-programs then see through the protocol port: a new
// competition and a changed fee at once, a raised limit at once; a rename or a deletion
// refused while enrollments name the competition, a group with enrollments kept, places
// that are taken kept; a rename takes what the competition published into the store along,
// a deletion releases it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/html.h"
#include "handlers/enrollment/fee_check.h"
#include "payments/places.h"
#include "support/console_client.h"
#include "support/console_server.h"
#include "support/http_client.h"
#include "support/test_database.h"

namespace ludora {
namespace {

using testing::ConsoleClient;
using ::testing::HasSubstr;

// Drives the console as a logged-in admin and checks each effect from several sides: the answer to
// the posted form, what the protocol port says next, and the rows an independent database session
// reads. The helpers Create, Edit and Places fetch a form's page and post the form, and the tests
// chain them, so a later step often builds on what an earlier one stored. Names and ids carry one
// unique suffix, which keeps runs apart in a shared database and lets the destructor find the rows
// to remove.
class ConsoleCatalogueTest : public ::testing::Test {
 protected:
  ConsoleCatalogueTest()
      : admin_(console_.Databases(), "admin" + suffix_, Role::kAdmin), browser_(console_.Port()) {
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_EQ(browser_.LogIn(admin_.Name(), admin_.Password()).status, 303);
  }
  // The body runs before the members are destroyed, so root_ is still open here. Patterns that end
  // in the suffix suit names, which end with it.
  ~ConsoleCatalogueTest() override {
    for (const char* table : {"list", "list3"}) {
      // The table name is joined into the text because a placeholder can stand only for a value;
      // it comes from the fixed pair above.
      root_.Execute("DELETE FROM `competition`.`" + std::string(table) + "` WHERE `name` LIKE ?",
                    {"%" + suffix_});
    }
    // Places are keyed by competition name without the list, so one statement covers competitions
    // of both lists.
    root_.Execute("DELETE FROM `competition`.`places` WHERE `competitionname` LIKE ?",
                  {"%" + suffix_});
    // The pattern is open at its end because the track test appends a letter: "t" + suffix becomes
    // "t" + suffix + "b".
    root_.Execute("DELETE FROM `competition`.`track` WHERE `trackid` LIKE ?",
                  {"%" + suffix_ + "%"});
    root_.Execute("DELETE FROM `sporters`.`enrolllist` WHERE `competitionname` LIKE ?",
                  {"%" + suffix_});
  }

  // Posts the new-competition form for name in list.
  ConsoleClient::Page Create(const std::string& list, const std::string& name,
                             ConsoleClient::Fields more = {}) {
    browser_.Get("/competitions/new?list=" + list);
    ConsoleClient::Fields fields{{"list", list},
                                 {"name", name},
                                 {"place", "兰州"},
                                 {"date", "2026-09-15"},
                                 {"fee", "100"},
                                 {"remark", "公路赛"},
                                 {"competitionid", "c" + suffix_}};
    // A value of more takes the place of the one given above.
    for (auto& [field, value] : more) {
      // Each field must be posted once. With more = {{"fee", "-5"}} the given "100" is overwritten
      // in place; without this the form would carry two fees.
      bool replaced = false;
      for (auto& given : fields) {
        if (given.first == field) {
          given.second = value;
          replaced = true;
        }
      }
      // Fields without a default, such as group1, are added at the end.
      if (!replaced) fields.emplace_back(field, value);
    }
    return browser_.Post("/competitions/new", fields);
  }

  // Posts the edit form for a competition of "list". Unlike Create it fills in no defaults: the
  // caller gives every field that matters, and a group left out is a group taken away.
  ConsoleClient::Page Edit(const std::string& old_name, ConsoleClient::Fields fields) {
    browser_.Get("/competition/edit?c=" + PercentEncode(old_name) + "&list=list");
    // "c" says which competition is edited, while "name" among the caller's fields is the name it
    // shall have; the two differ only in a rename.
    fields.emplace_back("c", old_name);
    fields.emplace_back("list", "list");
    return browser_.Post("/competition/edit", fields);
  }

  // Posts the places form with one numbered pair per row. {{"A", "2"}, {"B", ""}} becomes rows=2,
  // group1=A, places1=2, group2=B and an empty places2. An empty count means no limit, whereas "0"
  // is a limit that admits nobody.
  ConsoleClient::Page Places(const std::string& name, const std::string& list,
                             const std::vector<std::pair<std::string, std::string>>& rows) {
    browser_.Get("/competition/edit?c=" + PercentEncode(name) + "&list=" + list);
    ConsoleClient::Fields fields{
        {"c", name}, {"list", list}, {"rows", std::to_string(rows.size())}};
    for (size_t i = 0; i < rows.size(); ++i) {
      fields.emplace_back("group" + std::to_string(i + 1), rows[i].first);
      fields.emplace_back("places" + std::to_string(i + 1), rows[i].second);
    }
    return browser_.Post("/competition/places", fields);
  }

  // The stored limits of a competition, group in column 0 and places in column 1. The order by
  // group lets tests address rows by index.
  std::vector<DbRow> PlacesRows(const std::string& name) {
    return *root_.Query(
        "SELECT `enrollgroup`, `places` FROM `competition`.`places` WHERE "
        "`competitionname` = ? ORDER BY `enrollgroup`",
        {name});
  }

  // What the mini-program's catalogue word answers now.
  std::string Catalogue(const std::string& word) {
    return testing::Split(testing::Get(console_.ProtocolPort(), "/" + word).bytes).body;
  }

  // Writes the enrollment row directly, without the protocol port or a payment. The statement
  // leaves the `taken` count in the places alone, so a refusal that follows is owed to the
  // enrollment itself.
  void Enroll(const std::string& competition, const std::string& group) {
    root_.Execute(
        "INSERT INTO `sporters`.`enrolllist` (`competitionname`, `sportername`, "
        "`enrollgroup`, `TradeNo`) VALUES (?, 'someone', ?, ?)",
        {competition, group, "T" + testing::UniqueSuffix()});
  }

  // The order of these members matters: the constructor builds admin_ and browser_ from suffix_
  // and console_, which must exist by then. Destruction runs in reverse, so the account goes while
  // the console and its databases are still there.
  const std::string suffix_ = testing::UniqueSuffix();
  // Opened without a default database, which is why the statements name theirs in full.
  DbSession root_ = testing::OpenTestSession("");
  testing::ConsoleServer console_;
  testing::TestAccount admin_;
  ConsoleClient browser_;
};

TEST_F(ConsoleCatalogueTest, ACompetitionMadeOrChangedIsWhatTheMiniProgramSeesAtOnce) {
  // The quotes, the space and the Chinese text make the name need different escaping in each
  // place: percent-encoding in a URL, a backslash in JSON, &quot; in HTML.
  const std::string name = "黄河 \"骑行\" " + suffix_;
  ConsoleClient::Page page = Create("list", name, {{"group1", "男子组"}, {"group2", "女子组"}});
  ASSERT_EQ(page.status, 303) << page.body;
  // Only a fragment is compared, since the list may hold other competitions as well.
  EXPECT_THAT(Catalogue("protocolcompetitionname=&"),
              HasSubstr("\"name\":\"黄河 \\\"骑行\\\" " + suffix_ + "\",\"fee\":\"100\""));
  // Groups that were not given are answered as empty strings after the named ones, so the whole
  // body can be compared.
  EXPECT_EQ(Catalogue("protocolgrouplist?competitionid=c" + suffix_ + "&"),
            "{\"grouparray\":[\"男子组\",\"女子组\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"]}");

  // The edit page shows the stored values, escaped.
  page = browser_.Get("/competition/edit?c=" + PercentEncode(name) + "&list=list");
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("value=\"黄河 &quot;骑行&quot; " + suffix_ + "\""));

  page = Edit(name, {{"name", name},
                     {"fee", "80.50"},
                     {"competitionid", "c" + suffix_},
                     {"group1", "男子组"},
                     {"group2", "女子组"},
                     {"group3", "山地组"}});
  ASSERT_EQ(page.status, 303) << page.body;
  // The suffix ends the name, so this fragment ties the new fee to this competition and not to
  // another one with the same price.
  EXPECT_THAT(Catalogue("protocolcompetitionname=&"), HasSubstr(suffix_ + "\",\"fee\":\"80.50\""));
  EXPECT_THAT(Catalogue("protocolgrouplist?competitionid=c" + suffix_ + "&"), HasSubstr("山地组"));
  const std::vector<DbRow> audit = *root_.Query(
      "SELECT `action` FROM `sporters`.`audit` WHERE `who` = ? ORDER BY `id`", {admin_.Name()});
  // The login is audited too, hence three entries at least. The check also guards the index below;
  // the last two entries are then read from the end.
  ASSERT_GE(audit.size(), 3u);
  EXPECT_EQ(ColumnText(audit[audit.size() - 2], 0), "competition-create");
  EXPECT_EQ(ColumnText(audit.back(), 0), "competition-edit");
}

TEST_F(ConsoleCatalogueTest, WhatCannotBeStoredIsRefusedWithItsReason) {
  // Each case spoils one part of an otherwise valid form, so the reason shown can only come from
  // that part. The name of 256 characters is one over the limit.
  const struct {
    ConsoleClient::Fields fields;
    const char* says;
  } cases[] = {
      {{{"fee", "a hundred"}}, "Fee: a price in yuan"},
      {{{"fee", "-5"}}, "Fee: a price in yuan"},
      {{{"competitionid", "a b"}}, "Competition id: letters, digits"},
      {{{"name", ""}}, "Name: must be given."},
      {{{"name", std::string(256, 'n')}}, "Name: at most 255 characters."},
      {{{"place", "line\nbreak"}}, "Place: may hold no control characters"},
      {{{"group1", "A"}, {"group2", "A"}}, "Group 2: A is named twice."},
  };
  for (const auto& c : cases) {
    ConsoleClient::Page page = Create("list", "Refused " + suffix_, c.fields);
    EXPECT_EQ(page.status, 400) << c.says;
    EXPECT_THAT(page.body, HasSubstr(c.says));
  }
  // A refusal must also leave nothing behind, which the status alone would not show.
  EXPECT_TRUE(
      root_.Query("SELECT 1 FROM `competition`.`list` WHERE `name` = ?", {"Refused " + suffix_})
          ->empty());
  ASSERT_EQ(Create("list", "Taken " + suffix_).status, 303);
  EXPECT_EQ(Create("list", "Taken " + suffix_).status, 409);
  // The same name in the other list is another competition (sharing the places).
  EXPECT_EQ(Create("list3", "Taken " + suffix_).status, 303);
}

// The enrollment words remember a catalogue price for a second; a price or a competition
// that the console saves is charged on this server at once.
TEST_F(ConsoleCatalogueTest, ASavedPriceIsChargedAtOnceOnTheServerThatSavedIt) {
  // A copy, so the changed settings reach only the direct calls to FeeRefusal below and not the
  // running console.
  PayConfig pay = console_.GetConfig().pay;
  pay.fee_check = "catalogue";
  pay.catalogue_fee_unit = "yuan";
  const std::string name = "Priced " + suffix_;
  // Gives "" when the fee is accepted, otherwise the error word. The form's fee is in fen and the
  // catalogue's in yuan: "100" matches 10000 and "80.50" matches 8050.
  const auto refusal = [&](const std::string& fen) {
    EnrollmentForm form;
    form.fee = fen;
    form.competitionname = PercentEncode(name);
    return FeeRefusal(pay, console_.Databases(), "list", form);
  };
  // Asked for before it exists, the name is remembered as none of the catalogue's.
  EXPECT_EQ(refusal("10000"), "errorcompetition");
  ASSERT_EQ(Create("list", name, {{"group1", "A"}}).status, 303);
  // Asked without a pause, well within the second for which the refusal above is remembered; it
  // passes only if saving the competition drops that memory.
  EXPECT_EQ(refusal("10000"), "");
  EXPECT_EQ(refusal("8050"), "errorfee");

  ASSERT_EQ(Edit(name, {{"name", name}, {"fee", "80.50"}, {"competitionid", "c" + suffix_},
                        {"group1", "A"}})
                .status,
            303);
  EXPECT_EQ(refusal("8050"), "");
  // The old price has to stop working as promptly as the new one starts.
  EXPECT_EQ(refusal("10000"), "errorfee");

  ASSERT_EQ(browser_.Post("/competition/delete", {{"c", name}, {"list", "list"}}).status, 303);
  // A deletion must drop the remembered price too, or the fee accepted a moment ago would still
  // pass.
  EXPECT_EQ(refusal("8050"), "errorcompetition");
}

TEST_F(ConsoleCatalogueTest, PlacesAreSetPerGroupAndARaisedLimitIsOfferedAtOnce) {
  const std::string name = "Places " + suffix_;
  ASSERT_EQ(Create("list", name, {{"group1", "A"}, {"group2", "B"}}).status, 303);
  // A limited competition takes no one in a group without places: all or none.
  ConsoleClient::Page page = Places(name, "list", {{"A", "2"}, {"B", ""}});
  EXPECT_EQ(page.status, 400);
  EXPECT_THAT(page.body, HasSubstr("give every group its places"));
  // The form is refused as a whole: the valid limit for A is not stored either.
  EXPECT_TRUE(PlacesRows(name).empty());

  ASSERT_EQ(Places(name, "list", {{"A", "2"}, {"B", "0"}}).status, 303);
  std::vector<DbRow> rows = PlacesRows(name);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(ColumnText(rows[0], 1), "2");
  EXPECT_EQ(ColumnText(rows[1], 1), "0");

  // The enrollment words remember a group seen full for a second; a raised limit is
  // offered on this server at once.
  {
    std::optional<PooledSession> session = console_.Databases().Acquire("sporters");
    ASSERT_TRUE(session);
    // This look is more than a check: it is what makes the group remembered as full, so that the
    // raise from 0 to 5 below has something to undo.
    EXPECT_EQ(LookAtPlaces(*session, name, "B", 1), PlaceVerdict::kFull);
  }
  ASSERT_EQ(Places(name, "list", {{"A", "2"}, {"B", "5"}}).status, 303);
  {
    std::optional<PooledSession> session = console_.Databases().Acquire("sporters");
    ASSERT_TRUE(session);
    EXPECT_EQ(LookAtPlaces(*session, name, "B", 1), PlaceVerdict::kFree);
  }

  // Places taken keep a limit; lowering it below them takes nothing from anyone.
  root_.Execute(
      "UPDATE `competition`.`places` SET `taken` = 2, `paid` = 1 WHERE "
      "`competitionname` = ? AND `enrollgroup` = 'A'",
      {name});
  // Two empty counts ask for the limits to be removed. The places taken in A prevent it, and the
  // row of B stays as well although nobody holds a place there.
  page = Places(name, "list", {{"A", ""}, {"B", ""}});
  EXPECT_EQ(page.status, 409);
  EXPECT_THAT(page.body, HasSubstr("Places are taken in the group A"));
  EXPECT_EQ(PlacesRows(name).size(), 2u);
  // One place where two are taken: the limit is accepted, and the page it leads to explains what
  // that means.
  page = Places(name, "list", {{"A", "1"}, {"B", "5"}});
  ASSERT_EQ(page.status, 303);
  EXPECT_THAT(browser_.Get(page.location).body,
              HasSubstr("takes no newcomers, and nobody loses a place"));
  EXPECT_EQ(ColumnText(root_
                           .Query("SELECT `taken` FROM `competition`.`places` WHERE "
                                  "`competitionname` = ? AND `enrollgroup` = 'A'",
                                  {name})
                           ->front(),
                       0),
            "2");

  // A list3 competition's groups are the ones its places name.
  const std::string third = "Third " + suffix_;
  ASSERT_EQ(Create("list3", third).status, 303);
  // The group was not named at creation; it comes into being through this form. The second, blank
  // row is skipped, so two rows posted leave one stored.
  ASSERT_EQ(Places(third, "list3", {{"亲子组", "30"}, {"", ""}}).status, 303);
  rows = PlacesRows(third);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(ColumnText(rows[0], 0), "亲子组");
}

TEST_F(ConsoleCatalogueTest, EnrollmentsKeepTheirCompetitionsNameAndGroups) {
  const std::string name = "Named " + suffix_;
  const std::string renamed = "Renamed " + suffix_;
  ASSERT_EQ(Create("list", name, {{"group1", "A"}, {"group2", "B"}}).status, 303);
  ASSERT_EQ(Places(name, "list", {{"A", "5"}, {"B", "5"}}).status, 303);
  // The account is tied to the competition by its name, so a rename has to update that row or the
  // organiser would lose access.
  testing::TestAccount organiser(console_.Databases(), "org" + suffix_, Role::kOrganiser, {name});
  // What it published into the store.
  const std::string notice = "n" + suffix_;
  root_.Execute("INSERT INTO `sporters`.`console_store_owner` (`kind`, `name`, "
                "`competitionname`, `since`) VALUES ('notice', ?, ?, NOW())",
                {notice, name});
  // The competition that the notice belongs to, or "none" without a row, which tells a release
  // apart from a move to the new name.
  const auto owner = [&] {
    const std::vector<DbRow> rows = *root_.Query(
        "SELECT `competitionname` FROM `sporters`.`console_store_owner` WHERE `name` = ?",
        {notice});
    return rows.empty() ? std::string("none") : ColumnText(rows.front(), 0);
  };

  // Without enrollments a rename carries the places, the accounts and what it published
  // along.
  const ConsoleClient::Fields groups{
      {"competitionid", "c" + suffix_}, {"fee", "100"}, {"group1", "A"}, {"group2", "B"}};
  ConsoleClient::Fields fields = groups;
  fields.emplace_back("name", renamed);
  ASSERT_EQ(Edit(name, fields).status, 303);
  EXPECT_EQ(PlacesRows(renamed).size(), 2u);
  EXPECT_TRUE(PlacesRows(name).empty());
  EXPECT_EQ(root_
                .Query("SELECT 1 FROM `sporters`.`console_user_competition` WHERE `name` = ? "
                       "AND `competitionname` = ?",
                       {organiser.Name(), renamed})
                ->size(),
            1u);
  EXPECT_EQ(owner(), renamed);

  // From here on one enrollment in A names the competition; B has none, which is the difference
  // the next edits rely on.
  Enroll(renamed, "A");
  fields = groups;
  fields.emplace_back("name", name);
  ConsoleClient::Page page = Edit(renamed, fields);
  EXPECT_EQ(page.status, 409);
  EXPECT_THAT(page.body, HasSubstr("has enrollments, which name it: it keeps its name"));
  // Its group A stays while it has enrollments; B may go, with its limit.
  page =
      Edit(renamed,
           {{"name", renamed}, {"competitionid", "c" + suffix_}, {"fee", "100"}, {"group1", "B"}});
  EXPECT_EQ(page.status, 409);
  EXPECT_THAT(page.body, HasSubstr("The group A has enrollments"));
  // Leaving out B drops the group, and its limit goes with it: of the two rows only that of A
  // remains.
  ASSERT_EQ(
      Edit(renamed,
           {{"name", renamed}, {"competitionid", "c" + suffix_}, {"fee", "100"}, {"group1", "A"}})
          .status,
      303);
  const std::vector<DbRow> rows = PlacesRows(renamed);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(ColumnText(rows[0], 0), "A");

  browser_.Get("/competition/edit?c=" + PercentEncode(renamed) + "&list=list");
  page = browser_.Post("/competition/delete", {{"c", renamed}, {"list", "list"}});
  // A refused deletion redirects just as a successful one does, unlike a refused edit with its
  // 409. The message on the next page and the surviving row tell them apart.
  EXPECT_EQ(page.status, 303);
  EXPECT_THAT(browser_.Get(page.location).body, HasSubstr("has enrollments: it cannot be deleted"));
  EXPECT_EQ(root_.Query("SELECT 1 FROM `competition`.`list` WHERE `name` = ?", {renamed})->size(),
            1u);

  // Only the enrollment is removed, so the same deletion succeeding now shows that it alone stood
  // in the way.
  root_.Execute("DELETE FROM `sporters`.`enrolllist` WHERE `competitionname` = ?", {renamed});
  browser_.Get("/competition/edit?c=" + PercentEncode(renamed) + "&list=list");
  page = browser_.Post("/competition/delete", {{"c", renamed}, {"list", "list"}});
  EXPECT_EQ(page.status, 303);
  EXPECT_EQ(page.location, "/competitions");
  EXPECT_TRUE(
      root_.Query("SELECT 1 FROM `competition`.`list` WHERE `name` = ?", {renamed})->empty());
  EXPECT_TRUE(PlacesRows(renamed).empty());
  EXPECT_EQ(owner(), "none");
}

TEST_F(ConsoleCatalogueTest, TracksAreAddedEditedAndDeleted) {
  const std::string id = "t" + suffix_;
  browser_.Get("/tracks");
  // An empty "old" asks for a new track; otherwise it names the track to change.
  ConsoleClient::Page page = browser_.Post("/tracks", {{"old", ""},
                                                       {"trackid", id},
                                                       {"name", "西湖环线"},
                                                       {"reporttime", "20"},
                                                       {"reportdis", "3"}});
  ASSERT_EQ(page.status, 303) << page.body;
  EXPECT_THAT(Catalogue("protocoltrackname"),
              HasSubstr("\"name\":\"西湖环线\",\"reporttime\":\"20\""));
  browser_.Get("/tracks?edit=" + id);
  // The id is already in use and "old" is empty, so this counts as a second track and must not
  // overwrite the first.
  EXPECT_EQ(browser_.Post("/tracks", {{"old", ""}, {"trackid", id}, {"name", "again"}}).status,
            409);
  // Changes the id together with the name, which is why the lookups below use the id with "b"
  // appended.
  page = browser_.Post("/tracks", {{"old", id}, {"trackid", id + "b"}, {"name", "西湖"}});
  ASSERT_EQ(page.status, 303);
  EXPECT_EQ(root_.Query("SELECT `name` FROM `competition`.`track` WHERE `trackid` = ?", {id + "b"})
                ->size(),
            1u);
  browser_.Get("/tracks");
  EXPECT_EQ(browser_.Post("/tracks/delete", {{"trackid", id + "b"}}).status, 303);
  // The pattern matches both the first id and the changed one. Since only the changed one was
  // deleted, an empty result also proves that the edit moved the row and left no copy under the
  // old id.
  EXPECT_TRUE(root_.Query("SELECT 1 FROM `competition`.`track` WHERE `trackid` LIKE ?", {id + "%"})
                  ->empty());
}

}  // namespace
}  // namespace ludora

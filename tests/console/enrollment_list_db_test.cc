// The console's enrollment list and competition summary against the private MariaDB, read
// through the server account's grants: every state as the rows and records make it, the
// filters and the search, keyset pages walked both ways, masked numbers and the one row
// shown in full only with its audit entry, and the per-group places and money. Each test
// enrolls in a competition of its own in the shared tables and removes it afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "console/competition_money.h"
#include "console/enrollment_list.h"
#include "data/db_pool.h"
#include "console/competition_fixture.h"
#include "support/test_database.h"

namespace ludora {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

// How a seeded row's payment record stands.
enum class Record { kNone, kPaid, kHeld, kHoldPassed, kOpen, kGivenBack };

struct Seed {
  std::string name{};
  std::string group = "A";
  const char* payed = "unpayed";  // nullptr for NULL
  Record record = Record::kNone;
  int64_t fee_paid = 100;
  std::string refund_state{};
  std::string name2 = "none";
  std::string telephone = "13800138000";
  std::string idcard = "11010519491231002X";
  bool trade = true;
};

class ConsoleListTest : public CompetitionTest {
 protected:
  ConsoleListTest() : CompetitionTest("赛事") {}

  // Stores seed as an enrollment of this test's competition; its row number.
  uint64_t Add(const Seed& seed) {
    const std::string trade_no = seed.trade ? "T" + testing::UniqueSuffix() : "";
    const std::string id = "2027010412" + std::to_string(1000000 + ++rows_);
    std::vector<std::string> values = {competition_, seed.name, seed.group, seed.telephone,
                                       seed.idcard, id, seed.name2, trade_no};
    std::string payed = "?";
    if (seed.payed) {
      values.push_back(seed.payed);
    } else {
      payed = "NULL";
    }
    EXPECT_TRUE(root_.Execute(
        "INSERT INTO enrolllist (competitionname, sportername, enrollgroup, enrolltelephone, "
        "telephone2, idcard, openid, laizi, biketype, id, sex, TShirt, name2, wifehusban, "
        "remark, TradeNo, payed) VALUES (?, ?, ?, ?, '13900139000', ?, 'o1', 'club', 'mtb', "
        "?, '女', 'M', ?, '夫妻', '', ?, " + payed + ")",
        values));
    if (seed.record != Record::kNone) {
      const bool paid = seed.record == Record::kPaid;
      const char* hold = seed.record == Record::kHeld ? "UTC_TIMESTAMP(6) + INTERVAL 1 HOUR"
                         : seed.record == Record::kHoldPassed
                             ? "UTC_TIMESTAMP(6) - INTERVAL 1 MINUTE"
                             : "NULL";
      EXPECT_TRUE(root_.Execute(
          std::string("INSERT INTO payment (TradeNo, appid, fee_ordered, fee_paid, "
                      "transaction_id, time_end, confirmed_by, places, hold_until, "
                      "refund_state, refund_reason) VALUES (?, 'wxapp', 100, ") +
              (paid ? "?, 'TX1', '20270104120000', 'notify'" : "NULLIF(?, ?), NULL, NULL, NULL") +
              ", 1, " + hold + ", NULLIF(?, ''), NULLIF(?, ''))",
          paid ? std::vector<std::string>{trade_no, std::to_string(seed.fee_paid),
                                          seed.refund_state,
                                          seed.refund_state.empty() ? "" : "取消"}
               : std::vector<std::string>{trade_no, "x", "x", seed.refund_state, ""}));
    }
    return std::stoull(ColumnText(root_.Query("SELECT MAX(rowid) FROM enrolllist")->front(), 0));
  }

  // The names of the rows of a filter, newest first, from one large page.
  std::vector<std::string> Names(EnrollmentFilter filter) {
    filter.competition = competition_;
    const std::optional<EnrollmentPage> page =
        ListEnrollments(*session_, {filter, 0, 0, kMaxPageRows});
    EXPECT_TRUE(page.has_value());
    std::vector<std::string> names;
    for (const EnrollmentRow& row : page ? page->rows : std::vector<EnrollmentRow>{}) {
      names.push_back(row.name);
    }
    EXPECT_EQ(CountEnrollments(*session_, filter), names.size());
    return names;
  }

  int rows_ = 0;
};

// Each state as the places issue's columns make it, and the state filter finds exactly
// its rows.
TEST_F(ConsoleListTest, EachRowIsInTheStateItsColumnsSayAndTheFilterFindsThem) {
  Add({.name = "paid", .payed = "payed", .record = Record::kPaid});
  Add({.name = "held", .record = Record::kHeld});
  Add({.name = "hold passed, not yet closed", .record = Record::kHoldPassed});
  Add({.name = "lapsed", .payed = "lapsed", .record = Record::kGivenBack});
  Add({.name = "refunded", .payed = "refunded", .record = Record::kPaid,
       .refund_state = "accepted"});
  Add({.name = "before records", .record = Record::kNone});
  Add({.name = "unlimited group", .record = Record::kOpen});
  Add({.name = "no trade number", .trade = false});
  Add({.name = "payed NULL", .payed = nullptr});

  const std::map<EnrollmentState, std::set<std::string>> expected = {
      {EnrollmentState::kPaid, {"paid"}},
      {EnrollmentState::kHeld, {"held", "hold passed, not yet closed"}},
      {EnrollmentState::kLapsed, {"lapsed"}},
      {EnrollmentState::kRefunded, {"refunded"}},
      {EnrollmentState::kUnpaid,
       {"before records", "unlimited group", "no trade number", "payed NULL"}},
  };
  for (const auto& [state, names] : expected) {
    SCOPED_TRACE(EnrollmentStateName(state));
    EXPECT_THAT(Names({.state = state}), UnorderedElementsAreArray(names));
    EXPECT_EQ(ParseEnrollmentState(EnrollmentStateName(state)), state);
  }
  EXPECT_EQ(Names({}).size(), 9u);
  EXPECT_EQ(ParseEnrollmentState("Paid"), std::nullopt);

  // Each row reads back with its state and its record.
  const std::optional<EnrollmentPage> page =
      ListEnrollments(*session_, {{.competition = competition_, .search = "refunded"}});
  ASSERT_TRUE(page && page->rows.size() == 1u);
  const EnrollmentRow& row = page->rows.front();
  EXPECT_EQ(row.state, EnrollmentState::kRefunded);
  EXPECT_TRUE(row.recorded);
  EXPECT_EQ(row.fee_ordered, 100);
  EXPECT_EQ(row.fee_paid, 100);
  EXPECT_EQ(row.transaction_id, "TX1");
  EXPECT_EQ(row.time_end, "20270104120000");
  EXPECT_EQ(row.confirmed_by, "notify");
  EXPECT_EQ(row.refund_state, "accepted");
  EXPECT_EQ(row.refund_reason, "取消");
  EXPECT_EQ(row.sex, "女");
  EXPECT_EQ(row.wifehusban, "夫妻");
}

TEST_F(ConsoleListTest, TheSearchFindsNamesNumbersAndTradesAndTheGroupFilterItsGroup) {
  Add({.name = "王小明", .group = "个人组", .telephone = "13800138000"});
  Add({.name = "李华", .group = "团体组", .name2 = "王芳", .telephone = "13912345678"});
  Add({.name = "100%_pure", .group = "个人组", .telephone = "13700000000",
       .idcard = "44030419900101123x"});
  Add({.name = "1000 pure", .group = "个人组", .telephone = "13600000000"});
  const uint64_t traded = Add({.name = "by trade", .group = "团体组"});
  const std::string trade_no =
      ColumnText(root_.Query("SELECT TradeNo FROM enrolllist WHERE rowid = ?",
                             {std::to_string(traded)})->front(), 0);

  const struct {
    std::string search;
    std::vector<std::string> names;  // newest first
  } cases[] = {
      {"王", {"李华", "王小明"}},  // the second person's name too
      {"  小明 ", {"王小明"}},
      {"12345", {"李华"}},         // a telephone, anywhere in it
      {"123X", {"100%_pure"}},     // an ID card's X in either case
      {"100%_", {"100%_pure"}},    // "%" and "_" are themselves
      {"_", {"100%_pure"}},
      {trade_no, {"by trade"}},
      {trade_no.substr(0, 10), {}},  // a trade number is found whole only
      {"nobody", {}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(Names({.search = c.search}), ElementsAreArray(c.names)) << c.search;
  }
  EXPECT_THAT(Names({.group = "团体组"}), ElementsAre("by trade", "李华"));
  EXPECT_THAT(Names({.group = "个人组", .search = "pure"}), ElementsAre("1000 pure", "100%_pure"));
  EXPECT_THAT(Names({.group = "no such group"}), ElementsAre());
}

// Walked page by page, older and then back newer, every row comes once, in order, and
// the cursors end where the rows do.
TEST_F(ConsoleListTest, KeysetPagesWalkEveryRowOnceBothWays) {
  std::vector<uint64_t> all;
  for (int i = 0; i < 23; ++i) {
    all.insert(all.begin(), Add({.name = "r" + std::to_string(i),
                                 .group = i % 3 == 0 ? "B" : "A"}));
  }
  for (const std::string& group : {std::string(), std::string("B")}) {
    SCOPED_TRACE("group " + group);
    std::vector<uint64_t> expected;
    for (size_t i = 0; i < all.size(); ++i) {
      if (group.empty() || (all.size() - 1 - i) % 3 == 0) expected.push_back(all[i]);
    }
    const EnrollmentFilter filter{.competition = competition_, .group = group};
    std::vector<uint64_t> walked;
    std::vector<EnrollmentPage> pages;
    EnrollmentPageAsk ask{filter, 0, 0, 5};
    for (;;) {
      std::optional<EnrollmentPage> page = ListEnrollments(*session_, ask);
      ASSERT_TRUE(page.has_value());
      for (const EnrollmentRow& row : page->rows) walked.push_back(row.row);
      EXPECT_EQ(page->newer == 0, pages.empty()) << "only the first page has no newer one";
      pages.push_back(*page);
      if (page->older == 0) break;
      ask.older_than = page->older;
      ASSERT_LT(pages.size(), 10u);
    }
    EXPECT_EQ(walked, expected);

    // Back from the last page: each newer page is the one seen before it.
    for (size_t i = pages.size() - 1; i > 0; --i) {
      const std::optional<EnrollmentPage> newer =
          ListEnrollments(*session_, {filter, 0, pages[i].newer, 5});
      ASSERT_TRUE(newer.has_value());
      std::vector<uint64_t> got, seen;
      for (const EnrollmentRow& row : newer->rows) got.push_back(row.row);
      for (const EnrollmentRow& row : pages[i - 1].rows) seen.push_back(row.row);
      EXPECT_EQ(got, seen) << "page " << i - 1;
      EXPECT_EQ(newer->newer == 0, i == 1);
      EXPECT_NE(newer->older, 0u);
    }
  }
  const std::optional<EnrollmentPage> clamped =
      ListEnrollments(*session_, {{.competition = competition_}, 0, 0, 100000});
  ASSERT_TRUE(clamped.has_value());
  EXPECT_EQ(clamped->rows.size(), 23u);
  EXPECT_EQ(clamped->older, 0u);
  const std::optional<EnrollmentPage> none =
      ListEnrollments(*session_, {{.competition = competition_}, all.back(), 0, 5});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->rows.empty());
  EXPECT_EQ(none->older + none->newer, 0u);
}

// The list masks; one row comes in full only with its audit entry written, and a row of
// another competition is not found, nor audited.
TEST_F(ConsoleListTest, NumbersAreMaskedAndShownInFullOnlyOnceAudited) {
  const uint64_t row = Add({.name = "张三", .record = Record::kHeld});
  const std::optional<EnrollmentPage> page =
      ListEnrollments(*session_, {{.competition = competition_}});
  ASSERT_TRUE(page && page->rows.size() == 1u);
  EXPECT_EQ(page->rows[0].telephone, "138****8000");
  EXPECT_EQ(page->rows[0].telephone2, "139****9000");
  EXPECT_EQ(page->rows[0].idcard, "110***********002X");
  const auto found = FindEnrollment(*session_, competition_, row);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->telephone, "138****8000");
  EXPECT_EQ((*found)->state, EnrollmentState::kHeld);
  EXPECT_FALSE((*found)->hold_until.empty());

  std::vector<AuditEvent> written;
  bool audit_works = true;
  const AuditWriter audit = [&](const AuditEvent& event) {
    if (audit_works) written.push_back(event);
    return audit_works;
  };
  const RevealOutcome shown = RevealEnrollment(*session_, competition_, row, audit);
  EXPECT_EQ(shown.kind, RevealOutcome::kShown);
  EXPECT_EQ(shown.row.telephone, "13800138000");
  EXPECT_EQ(shown.row.idcard, "11010519491231002X");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].action, "reveal");
  EXPECT_EQ(written[0].competition, competition_);
  EXPECT_EQ(written[0].row, std::to_string(row));

  EXPECT_EQ(RevealEnrollment(*session_, "another" + competition_, row, audit).kind,
            RevealOutcome::kNoSuchRow);
  const auto elsewhere = FindEnrollment(*session_, "another" + competition_, row);
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_FALSE(elsewhere->has_value());
  EXPECT_EQ(written.size(), 1u);

  audit_works = false;
  const RevealOutcome refused = RevealEnrollment(*session_, competition_, row, audit);
  EXPECT_EQ(refused.kind, RevealOutcome::kNotAudited);
  EXPECT_EQ(refused.row.telephone, "");
}

// Places from the places table for a limited group, from the rows for another; money as
// paid, not as ordered, with the refunds by how far they are; the catalogue's groups in
// its order, one with nothing too; names that compare equal counted as one group.
TEST_F(ConsoleListTest, TheSummaryCountsPlacesStatesAndMoneyByGroup) {
  ASSERT_TRUE(root_.Execute("INSERT INTO competition.list (name, group1, group2, group3) "
                            "VALUES (?, 'B', 'A', 'Empty')", {competition_}));
  ASSERT_TRUE(root_.Execute("INSERT INTO competition.places (competitionname, enrollgroup, "
                            "places, taken, paid) VALUES (?, 'A', 5, 3, 2)", {competition_}));
  Add({.name = "a1", .group = "A", .payed = "payed", .record = Record::kPaid, .fee_paid = 90});
  Add({.name = "a2", .group = "a ", .payed = "payed", .record = Record::kPaid, .fee_paid = 100});
  Add({.name = "a3", .group = "A", .record = Record::kHeld});
  Add({.name = "a4", .group = "A", .payed = "lapsed", .record = Record::kGivenBack});
  Add({.name = "b1", .group = "B", .payed = "payed", .record = Record::kPaid, .fee_paid = 200,
       .name2 = "second"});
  Add({.name = "b2", .group = "B", .payed = "refunded", .record = Record::kPaid,
       .fee_paid = 300, .refund_state = "accepted"});
  Add({.name = "b3", .group = "B", .payed = "refunded", .record = Record::kPaid,
       .fee_paid = 400, .refund_state = "refunded"});
  Add({.name = "b4", .group = "B", .payed = "refunded", .record = Record::kPaid,
       .fee_paid = 500, .refund_state = "change"});
  Add({.name = "b5", .group = "B", .payed = "payed"});  // confirmed before records existed
  Add({.name = "c1", .group = "C", .record = Record::kOpen});

  const std::optional<CompetitionMoney> summary = SummariseCompetition(*session_, competition_);
  ASSERT_TRUE(summary.has_value());
  std::vector<std::string> names;
  for (const GroupMoney& group : summary->groups) names.push_back(group.group);
  EXPECT_THAT(names, ElementsAre("B", "A", "Empty", "C"));

  const GroupMoney& b = summary->groups[0];
  EXPECT_FALSE(b.limited);
  EXPECT_EQ(b.paid_places, 3) << "b1 with a second person, and b5";
  EXPECT_EQ(b.enrollments.paid, 2);
  EXPECT_EQ(b.enrollments.refunded, 3);
  EXPECT_EQ(b.money.received, 1400);
  EXPECT_EQ(b.money.refund_pending, 300);
  EXPECT_EQ(b.money.refunded, 400);
  EXPECT_EQ(b.money.refund_manual, 500);
  EXPECT_EQ(b.money.Kept(), 200);

  const GroupMoney& a = summary->groups[1];
  EXPECT_TRUE(a.limited);
  EXPECT_EQ(a.places, 5);
  EXPECT_EQ(a.paid_places, 2);
  EXPECT_EQ(a.held_places, 1);
  EXPECT_EQ(a.free_places, 2);
  EXPECT_EQ(a.enrollments.paid, 2) << "\"a \" is group A";
  EXPECT_EQ(a.enrollments.held, 1);
  EXPECT_EQ(a.enrollments.lapsed, 1);
  EXPECT_EQ(a.money.received, 190);

  EXPECT_EQ(summary->groups[2].enrollments.Total(), 0);
  EXPECT_EQ(summary->groups[3].enrollments.unpaid, 1);

  EXPECT_EQ(summary->totals.enrollments.Total(), 10);
  EXPECT_EQ(summary->totals.money.received, 1590);
  EXPECT_EQ(summary->totals.money.Kept(), 390);
  EXPECT_EQ(summary->totals.places, 5);
  EXPECT_TRUE(summary->totals.limited);
  EXPECT_EQ(summary->paid_without_record, 1);

  const std::optional<CompetitionMoney> nothing =
      SummariseCompetition(*session_, "none" + competition_);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->groups.empty());
}

}  // namespace
}  // namespace ludora

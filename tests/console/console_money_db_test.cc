// The pages of a competition's enrollments and money through the console's real listener,
// against the private MariaDB, with enrollments made through the protocol port and paid
// and refunded by the WeChat fake: the overview's places and money, the list's filters,
// search and keyset pages, masked numbers and the one row shown in full only once audited,
// one enrollment's payment record, the refund that frees the place (once, however often
// and from however many sessions it is asked), and the CSV and XLSX exports read back as
// their readers read them. Another organiser's competition is, on every one of these
// pages, one that does not exist.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/enrollment_export.h"
#include "console/html.h"
#include "payments/holds_fixture.h"
#include "support/console_client.h"
#include "support/console_server.h"
#include "support/export_readers.h"
#include "support/http_client.h"

namespace ludora {
namespace {

using testing::ConsoleClient;
using testing::TestAccount;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The text of the element whose id is id, past any tags that open inside it ("<td
// id=x>2</td>" and "<div id=x><b>2</b>" both give "2"); "<none>" when no element has it.
std::string TextOf(const std::string& body, const std::string& id) {
  size_t at = body.find("id=\"" + id + "\"");
  if (at == std::string::npos) return "<none>";
  at = body.find('>', at) + 1;
  while (at < body.size() && body[at] == '<') at = body.find('>', at) + 1;
  return body.substr(at, body.find('<', at) - at);
}

// The target of the link whose id is id, its "&amp;" as "&"; "" when there is none.
std::string HrefOf(const std::string& body, const std::string& id) {
  const size_t at = body.find("id=\"" + id + "\"");
  if (at == std::string::npos) return "";
  const size_t href = body.rfind("href=\"", at) + 6;
  std::string target = body.substr(href, body.find('"', href) - href);
  for (size_t amp; (amp = target.find("&amp;")) != std::string::npos;) target.replace(amp, 5, "&");
  return target;
}

// The rows a list page shows, by their names, in order.
std::vector<std::string> NamesOn(const std::string& body) {
  std::vector<std::string> names;
  const std::string marker = "<td class=\"name\">";
  for (size_t at = body.find(marker); at != std::string::npos; at = body.find(marker, at)) {
    at += marker.size();
    names.push_back(body.substr(at, body.find('<', at) - at));
  }
  return names;
}

class ConsoleMoneyTest : public HoldsFixture {
 protected:
  ConsoleMoneyTest() : mine_(NewCompetition(2)), theirs_(NewCompetition(5)) {
    for (const std::string* name : {&mine_, &theirs_}) {
      root_.Execute(
          "INSERT INTO competition.list (name, fee, competitionid, group1, group2) "
          "VALUES (?, '1', ?, 'A', 'B')",
          {*name, "c" + UniqueSuffix()});
    }
  }
  ~ConsoleMoneyTest() override {
    browser_.reset();
    organiser_.reset();  // through the console's pool
    console_.reset();
    for (const std::string* name : {&mine_, &theirs_, &chinese_}) {
      root_.Execute("DELETE p FROM payment p JOIN enrolllist e ON e.TradeNo = p.TradeNo "
                    "WHERE e.competitionname = ?", {*name});
      root_.Execute("DELETE FROM enrolllist WHERE competitionname = ?", {*name});
      root_.Execute("DELETE FROM competition.list WHERE name = ?", {*name});
      root_.Execute("DELETE FROM competition.places WHERE competitionname = ?", {*name});
    }
  }

  // The console on the server whose orders the fake pays; change: what the test changes
  // in its configuration besides.
  testing::ConsoleServer& Console(const std::function<void(Config&)>& change = {}) {
    console_ = std::make_unique<testing::ConsoleServer>([&](Config& config) {
      const ConsoleConfig console = config.console;
      config = config_;
      config.console = console;
      if (change) change(config);
    });
    return *console_;
  }

  // A browser signed in as an organiser of mine_ alone.
  ConsoleClient& Organiser() {
    organiser_ = std::make_unique<TestAccount>(console_->Databases(), "org" + UniqueSuffix(),
                                               Role::kOrganiser, std::vector{mine_});
    browser_ = std::make_unique<ConsoleClient>(console_->Port());
    EXPECT_EQ(browser_->LogIn(organiser_->Name(), organiser_->Password()).status, 303);
    return *browser_;
  }

  // A paid enrollment of mine_ through the protocol port and the fake; its trade number.
  std::string PaidEnrollment() {
    const std::string trade_no = Enroll(console_->ProtocolPort(), mine_, Code());
    EXPECT_FALSE(trade_no.empty());
    EXPECT_TRUE(Pay(trade_no));
    EXPECT_TRUE(WaitFor([&] { return State(trade_no) == "payed/notify/-"; })) << State(trade_no);
    return trade_no;
  }

  std::string RowOf(const std::string& trade_no) {
    return ColumnText(
        root_.Query("SELECT rowid FROM enrolllist WHERE TradeNo = ?", {trade_no})->front(), 0);
  }

  // An enrollment of competition stored as an older version of the server stored it, with
  // a paid or an unpaid record; its row number.
  struct Seed {
    std::string name;
    std::string group = "A";
    bool paid = true;
    std::string telephone = "13800138000";
    std::string idcard = "11010519491231002X";
    std::string remark = "";
  };
  std::string Add(const std::string& competition, const Seed& seed) {
    const std::string trade_no = "T" + UniqueSuffix();
    EXPECT_TRUE(root_.Execute(
        "INSERT INTO enrolllist (competitionname, sportername, enrollgroup, enrolltelephone, "
        "telephone2, idcard, openid, laizi, biketype, id, sex, TShirt, name2, wifehusban, "
        "remark, TradeNo, payed) VALUES (?, ?, ?, ?, '13900139000', ?, 'o1', '俱乐部', "
        "'公路车', '20270104120530123', '男', 'L', 'none', '夫妻', ?, ?, ?)",
        {competition, seed.name, seed.group, seed.telephone, seed.idcard, seed.remark, trade_no,
         seed.paid ? "payed" : "unpayed"}));
    EXPECT_TRUE(root_.Execute(
        "INSERT INTO payment (TradeNo, appid, fee_ordered, fee_paid, transaction_id, time_end, "
        "confirmed_by, places) VALUES (?, 'wxapp', 100, IF(?, 100, NULL), IF(?, 'TX9', NULL), "
        "IF(?, '20270104121500', NULL), IF(?, 'notify', NULL), 1)",
        {trade_no, seed.paid ? "1" : "0", seed.paid ? "1" : "0", seed.paid ? "1" : "0",
         seed.paid ? "1" : "0"}));
    return RowOf(trade_no);
  }

  // "action|competition|row|detail" of the audit entries of the test's organiser.
  std::vector<std::string> Audited(const std::string& action_prefix) {
    std::vector<std::string> entries;
    const std::optional<std::vector<DbRow>> rows = root_.Query(
        "SELECT action, IFNULL(competition, ''), IFNULL(row_key, ''), IFNULL(detail, ''), "
        "address FROM audit WHERE who = ? AND action LIKE ? ORDER BY id",
        {organiser_->Name(), action_prefix + "%"});
    EXPECT_TRUE(rows.has_value());
    for (const DbRow& row : rows.value_or(std::vector<DbRow>{})) {
      EXPECT_EQ(ColumnText(row, 4), "127.0.0.1");
      entries.push_back(ColumnText(row, 0) + "|" + ColumnText(row, 1) + "|" + ColumnText(row, 2) +
                        "|" + ColumnText(row, 3));
    }
    return entries;
  }

  const std::string mine_;
  const std::string theirs_;
  const std::string chinese_ = "环湖赛 " + UniqueSuffix();
  DbSession root_ = testing::OpenTestSession("sporters");
  std::unique_ptr<testing::ConsoleServer> console_;
  std::unique_ptr<TestAccount> organiser_;
  std::unique_ptr<ConsoleClient> browser_;
};

// Two enrollments of a group of two places (a third is turned away), one of them paid:
// the overview counts the places paid, held and free, the enrollments, and the fee.
TEST_F(ConsoleMoneyTest, TheOverviewCountsPlacesEnrollmentsAndMoney) {
  Console();
  PaidEnrollment();
  EXPECT_FALSE(Enroll(console_->ProtocolPort(), mine_, Code()).empty());
  std::string tip;
  EXPECT_EQ(Enroll(console_->ProtocolPort(), mine_, Code(), &tip), "");
  EXPECT_EQ(tip, "errorfull");
  ConsoleClient& browser = Organiser();

  const ConsoleClient::Page page = browser.Get("/competition?c=" + PercentEncode(mine_));
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(TextOf(page.body, "group-1"), "A");
  const struct {
    const char* id;
    const char* shown;
  } figures[] = {
      {"group-1-places", "2"},   {"group-1-paid", "1"},       {"group-1-held", "1"},
      {"group-1-free", "0"},     {"group-1-enrolled", "2"},   {"group-1-received", "1.00"},
      {"group-2-places", "no limit"}, {"group-2-enrolled", "0"}, {"totals-paid", "1"},
      {"totals-held", "1"},      {"totals-enrolled", "2"},    {"money-received", "1.00"},
      {"money-refunded", "0.00"}, {"money-kept", "1.00"},
  };
  for (const auto& figure : figures) EXPECT_EQ(TextOf(page.body, figure.id), figure.shown) << figure.id;
  // Every page of the competition is linked from here.
  for (const char* path : {"/competition/enrollments?", "/competition/export.csv?",
                           "/competition/export.xlsx?", "/competition/edit?"}) {
    EXPECT_THAT(page.body, HasSubstr(std::string("href=\"") + path + "c=" + PercentEncode(mine_)))
        << path;
  }
  EXPECT_THAT(page.body, Not(HasSubstr("refunds-unavailable")));
}

// A large list is paged by its rows' numbers, both ways; group, state and search narrow it,
// and no page shows a telephone or ID-card number whole.
TEST_F(ConsoleMoneyTest, TheListFiltersSearchesPagesAndMasks) {
  Console();
  constexpr int kRows = 120;
  for (int i = 1; i <= kRows; ++i) {
    Add(mine_, {.name = "选手" + std::to_string(i), .group = i % 3 == 0 ? "B" : "A",
                .paid = i % 2 == 0, .telephone = "138" + std::to_string(10000000 + i),
                .idcard = "110105194912" + std::to_string(10000 + i) + "X"});
  }
  Add(theirs_, {.name = "别人的"});
  ConsoleClient& browser = Organiser();
  const std::string list = "/competition/enrollments?c=" + PercentEncode(mine_);

  ConsoleClient::Page page = browser.Get(list);
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(TextOf(page.body, "enrollment-count"), "120 enrollments.");
  std::vector<std::string> newest = NamesOn(page.body);
  ASSERT_EQ(newest.size(), 50u);
  EXPECT_EQ(newest.front(), "选手120");
  EXPECT_EQ(HrefOf(page.body, "pager-newer"), "");
  EXPECT_THAT(page.body, Not(HasSubstr("别人的")));

  // Older twice to the last page, then newer back to the middle one.
  page = browser.Get(HrefOf(page.body, "pager-older"));
  const std::vector<std::string> middle = NamesOn(page.body);
  ASSERT_EQ(middle.size(), 50u);
  EXPECT_EQ(middle.front(), "选手70");
  page = browser.Get(HrefOf(page.body, "pager-older"));
  EXPECT_EQ(NamesOn(page.body).size(), 20u);
  EXPECT_EQ(NamesOn(page.body).back(), "选手1");
  EXPECT_EQ(HrefOf(page.body, "pager-older"), "");
  page = browser.Get(HrefOf(page.body, "pager-newer"));
  EXPECT_EQ(NamesOn(page.body), middle);
  page = browser.Get(HrefOf(page.body, "pager-newer"));
  EXPECT_EQ(NamesOn(page.body), newest);

  const struct {
    std::string query;
    std::string count;
    std::vector<std::string> first;
  } filters[] = {
      {"&group=B", "40 enrollments match the filter.", {"选手120", "选手117"}},
      {"&state=paid", "60 enrollments match the filter.", {"选手120", "选手118"}},
      {"&group=B&state=unpaid", "20 enrollments match the filter.", {"选手117", "选手111"}},
      {"&search=" + PercentEncode("选手11"), "11 enrollments match the filter.",
       {"选手119", "选手118"}},
      {"&search=13810000042", "1 enrollment matches the filter.", {"选手42"}},
      {"&search=10099X", "1 enrollment matches the filter.", {"选手99"}},
      {"&state=refunded", "0 enrollments match the filter.", {}},
  };
  for (const auto& filter : filters) {
    SCOPED_TRACE(filter.query);
    page = browser.Get(list + filter.query);
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(TextOf(page.body, "enrollment-count"), filter.count);
    std::vector<std::string> names = NamesOn(page.body);
    names.resize(std::min(names.size(), filter.first.size()));
    EXPECT_EQ(names, filter.first);
    // The exports are linked with the same filter.
    EXPECT_THAT(HrefOf(page.body, "export-csv"), HasSubstr(filter.query.substr(1)));
  }
  // Paging keeps the filter.
  page = browser.Get(list + "&group=A");
  page = browser.Get(HrefOf(page.body, "pager-older"));
  for (const std::string& name : NamesOn(page.body)) {
    EXPECT_NE(std::stoi(name.substr(std::string("选手").size())) % 3, 0) << name;
  }

  page = browser.Get(list + "&search=" + PercentEncode("选手42"));
  EXPECT_THAT(page.body, HasSubstr("<td class=\"telephone\">138****0042</td>"));
  EXPECT_THAT(page.body, HasSubstr("<td class=\"idcard\">110***********042X</td>"));
  EXPECT_THAT(page.body, Not(HasSubstr("13810000042")));
  EXPECT_THAT(page.body, Not(HasSubstr("11010519491210042X")));
}

// "Show in full" shows one row's numbers once the audit log has the entry of it; without
// the form token it is refused, shows nothing and writes nothing; one enrollment's page
// masks its numbers and shows its payment record.
TEST_F(ConsoleMoneyTest, ARowIsShownInFullOnlyWithItsAuditEntry) {
  Console();
  const std::string row = Add(mine_, {.name = "张三", .telephone = "13912345678"});
  const std::string other = Add(theirs_, {.name = "别人的"});
  ConsoleClient& browser = Organiser();

  ConsoleClient::Page page =
      browser.Get("/competition/enrollment?c=" + PercentEncode(mine_) + "&row=" + row);
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(TextOf(page.body, "field-telephone"), "139****5678");
  EXPECT_EQ(TextOf(page.body, "field-idcard"), "110***********002X");
  EXPECT_EQ(TextOf(page.body, "field-name"), "张三");
  EXPECT_EQ(TextOf(page.body, "field-from"), "俱乐部");
  EXPECT_EQ(TextOf(page.body, "field-enrolled"), "2027-01-04 12:05:30");
  EXPECT_EQ(TextOf(page.body, "payment-state"), "State: paid");
  EXPECT_EQ(TextOf(page.body, "payment-fee-ordered"), "1.00");
  EXPECT_EQ(TextOf(page.body, "payment-fee-paid"), "1.00");
  EXPECT_EQ(TextOf(page.body, "payment-transaction-id"), "TX9");
  EXPECT_EQ(TextOf(page.body, "payment-paid-at"), "2027-01-04 12:15:00");
  EXPECT_THAT(TextOf(page.body, "payment-confirmed-by"), HasSubstr("notify"));
  EXPECT_EQ(TextOf(page.body, "payment-refund-state"), "none");
  EXPECT_THAT(page.body, HasSubstr("id=\"refund-link\""));
  EXPECT_THAT(page.body, Not(HasSubstr("13912345678")));

  const ConsoleClient::Fields reveal{{"c", mine_}, {"row", row}};
  page = browser.PostWithoutToken("/competition/reveal", reveal);
  EXPECT_EQ(page.status, 403);
  EXPECT_THAT(page.body, Not(HasSubstr("13912345678")));
  EXPECT_THAT(Audited("reveal"), ElementsAre());

  browser.Get("/competition/enrollments?c=" + PercentEncode(mine_));
  page = browser.Post("/competition/reveal", reveal);
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(TextOf(page.body, "field-telephone"), "13912345678");
  EXPECT_EQ(TextOf(page.body, "field-idcard"), "11010519491231002X");
  EXPECT_EQ(TextOf(page.body, "field-telephone2"), "13900139000");
  EXPECT_THAT(Audited("reveal"), ElementsAre("reveal|" + mine_ + "|" + row + "|张三"));

  // Another competition's row, or one that is not there, is not found: nothing audited.
  for (const std::string& number : {other, std::string("0"), std::string("x")}) {
    page = browser.Post("/competition/reveal", {{"c", mine_}, {"row", number}});
    EXPECT_EQ(page.status, 404) << number;
    EXPECT_THAT(page.body, Not(HasSubstr("别人的")));
  }
  EXPECT_EQ(Audited("reveal").size(), 1u);
  for (const std::string& number : {other, std::string("0"), std::string("x")}) {
    for (const char* path : {"/competition/enrollment", "/competition/refund"}) {
      page = browser.Get(std::string(path) + "?c=" + PercentEncode(mine_) + "&row=" + number);
      EXPECT_EQ(page.status, 404) << path << " " << number;
    }
  }
  // Shown once, the row is masked again everywhere else.
  page = browser.Get("/competition/enrollment?c=" + PercentEncode(mine_) + "&row=" + row);
  EXPECT_EQ(TextOf(page.body, "field-telephone"), "139****5678");
}

// Every page of one competition, the exports and the forms included, is to an organiser
// of another one a page that does not exist, and does nothing.
TEST_F(ConsoleMoneyTest, AnotherOrganisersCompetitionIsNotThereOnAnyPage) {
  Console();
  const std::string row = Add(theirs_, {.name = "别人的", .telephone = "13912345678"});
  ConsoleClient& browser = Organiser();
  const std::string c = PercentEncode(theirs_);
  for (const std::string& target :
       {"/competition?c=" + c, "/competition/enrollments?c=" + c,
        "/competition/enrollment?c=" + c + "&row=" + row,
        "/competition/refund?c=" + c + "&row=" + row, "/competition/export.csv?c=" + c,
        "/competition/export.xlsx?c=" + c}) {
    const ConsoleClient::Page page = browser.Get(target);
    EXPECT_EQ(page.status, 404) << target;
    EXPECT_THAT(page.body, Not(HasSubstr("别人的"))) << target;
  }
  browser.Get("/");
  for (const char* path : {"/competition/reveal", "/competition/refund"}) {
    const ConsoleClient::Page page =
        browser.Post(path, {{"c", theirs_}, {"row", row}, {"reason", "不是我的"}});
    EXPECT_EQ(page.status, 404) << path;
    EXPECT_THAT(page.body, Not(HasSubstr("13912345678"))) << path;
  }
  EXPECT_THAT(Audited(""), ElementsAre("login|||"));
  EXPECT_EQ(ColumnText(root_.Query("SELECT payed FROM enrolllist WHERE rowid = ?", {row})->front(),
                       0),
            "payed");
  // A competition no list holds is not there either, for an admin too.
  TestAccount admin(console_->Databases(), "admin" + UniqueSuffix(), Role::kAdmin);
  ConsoleClient as_admin(console_->Port());
  ASSERT_EQ(as_admin.LogIn(admin.Name(), admin.Password()).status, 303);
  EXPECT_EQ(as_admin.Get("/competition/enrollments?c=" + c).status, 200);
  EXPECT_EQ(as_admin.Get("/competition/export.csv?c=nothing" + UniqueSuffix()).status, 404);
}

// The refund of a paid enrollment, confirmed with its reason: the place is free at once,
// WeChat Pay takes the refund, the enrollment's page shows it; asked again, it refuses and
// WeChat Pay hears nothing more.
TEST_F(ConsoleMoneyTest, ARefundFreesThePlaceShowsItsStateAndIsMadeOnce) {
  Console();
  const std::string paid = PaidEnrollment();
  const std::string held = Enroll(console_->ProtocolPort(), mine_, Code());
  ASSERT_FALSE(held.empty());
  EXPECT_EQ(Counted(mine_), "2/1");
  const std::string row = RowOf(paid);
  ConsoleClient& browser = Organiser();
  const std::string c = PercentEncode(mine_);

  ConsoleClient::Page page = browser.Get("/competition/refund?c=" + c + "&row=" + row);
  ASSERT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("id=\"refund-reason\""));
  EXPECT_EQ(TextOf(page.body, "refund-submit"), "Refund 1.00 yuan in full");
  // No reason: nothing is done.
  page = browser.Post("/competition/refund", {{"c", mine_}, {"row", row}, {"reason", " "}});
  EXPECT_EQ(page.status, 400);
  EXPECT_EQ(State(paid), "payed/notify/-");

  page = browser.Post("/competition/refund", {{"c", mine_}, {"row", row}, {"reason", "赛事取消"}});
  ASSERT_EQ(page.status, 303) << page.body;
  EXPECT_EQ(State(paid), "refunded/notify/accepted");
  EXPECT_EQ(Counted(mine_), "1/0");
  EXPECT_EQ(Requests("/secapi/pay/refund", "R" + paid), 1u);
  page = browser.Get(page.location);
  EXPECT_THAT(TextOf(page.body, "flash"), HasSubstr("the place is free again"));
  EXPECT_EQ(TextOf(page.body, "payment-state"), "State: refunded");
  EXPECT_THAT(TextOf(page.body, "payment-refund-state"), HasSubstr("accepted"));
  EXPECT_EQ(TextOf(page.body, "payment-refund-reason"), "赛事取消");
  EXPECT_EQ(TextOf(page.body, "payment-refund-by"), organiser_->Name());
  EXPECT_THAT(page.body, Not(HasSubstr("id=\"refund-link\"")));
  EXPECT_EQ(TextOf(browser.Get("/competition?c=" + c).body, "group-1-free"), "1");
  EXPECT_THAT(Audited("refund"), ElementsAre("refund|" + mine_ + "|" + row + "|赛事取消"));

  page = browser.Post("/competition/refund", {{"c", mine_}, {"row", row}, {"reason", "again"}});
  EXPECT_EQ(page.status, 409);
  EXPECT_THAT(TextOf(page.body, "flash"), HasSubstr("A refund was asked for before"));
  EXPECT_EQ(Requests("/secapi/pay/refund", "R" + paid), 1u);
  EXPECT_EQ(Counted(mine_), "1/0");
  // A held enrollment has nothing to refund.
  page = browser.Post("/competition/refund",
                      {{"c", mine_}, {"row", RowOf(held)}, {"reason", "why"}});
  EXPECT_EQ(page.status, 409);
  EXPECT_EQ(State(held), "unpayed/-/-");
  EXPECT_EQ(Counted(mine_), "1/0");
}

// Two sessions confirming the same refund at the same moment: one refunds, the other is
// told it was asked for before; the trade is refunded once and its place freed once.
TEST_F(ConsoleMoneyTest, TwoSessionsRefundingOneEnrollmentAtOnceRefundItOnce) {
  Console();
  const std::string paid = PaidEnrollment();
  const std::string row = RowOf(paid);
  Organiser();
  ConsoleClient browsers[2] = {ConsoleClient(console_->Port()), ConsoleClient(console_->Port())};
  for (ConsoleClient& browser : browsers) {
    ASSERT_EQ(browser.LogIn(organiser_->Name(), organiser_->Password()).status, 303);
    browser.Get("/competition/refund?c=" + PercentEncode(mine_) + "&row=" + row);
  }
  std::atomic<int> ready{0};
  int statuses[2] = {0, 0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      statuses[i] = browsers[i]
                        .Post("/competition/refund", {{"c", mine_}, {"row", row}, {"reason", "x"}})
                        .status;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_THAT((std::vector<int>{std::min(statuses[0], statuses[1]),
                                std::max(statuses[0], statuses[1])}),
              ElementsAre(303, 409));
  EXPECT_EQ(State(paid), "refunded/notify/accepted");
  EXPECT_EQ(Requests("/secapi/pay/refund", "R" + paid), 1u);
  EXPECT_EQ(Counted(mine_), "0/0");
}

// Without the merchant's client certificate (API v2's refunds) and without API v3's keys
// the pages say refunds cannot be made, offer no form, and a refund posted anyway changes
// nothing.
TEST_F(ConsoleMoneyTest, WithoutAClientCertificateThePagesSayRefundsCannotBeMade) {
  Console([](Config& config) {
    config.pay.client_cert_file.clear();
    config.pay.client_key_file.clear();
    config.pay.v3_key.clear();
  });
  const std::string row = Add(mine_, {.name = "张三"});
  ConsoleClient& browser = Organiser();
  const std::string c = PercentEncode(mine_);
  ConsoleClient::Page page = browser.Get("/competition/enrollment?c=" + c + "&row=" + row);
  EXPECT_THAT(TextOf(page.body, "refund-unavailable"), HasSubstr("Refunds cannot be made"));
  EXPECT_THAT(page.body, Not(HasSubstr("id=\"refund-link\"")));
  EXPECT_THAT(browser.Get("/competition?c=" + c).body, HasSubstr("id=\"refunds-unavailable\""));
  page = browser.Get("/competition/refund?c=" + c + "&row=" + row);
  EXPECT_EQ(page.status, 503);
  EXPECT_THAT(page.body, HasSubstr("id=\"refund-unavailable\""));
  EXPECT_THAT(page.body, Not(HasSubstr("id=\"refund\"")));
  page = browser.Post("/competition/refund", {{"c", mine_}, {"row", row}, {"reason", "x"}});
  EXPECT_EQ(page.status, 503);
  EXPECT_EQ(ColumnText(root_.Query("SELECT payed FROM enrolllist WHERE rowid = ?", {row})->front(),
                       0),
            "payed");
  EXPECT_THAT(Audited("refund"), ElementsAre());
}

// Both exports download under the competition's name, hold the rows of the filter with
// their Chinese text, and are written to the audit log with that filter.
TEST_F(ConsoleMoneyTest, TheExportsDownloadTheFilteredRowsWithTheirChineseText) {
  Console();
  root_.Execute("INSERT INTO competition.list (name, fee, competitionid, group1, group2) "
                "VALUES (?, '1', 'hh', '个人组', '团体组')",
                {chinese_});
  Add(chinese_, {.name = "张三", .group = "个人组", .remark = "中文, 逗号 \"引号\""});
  Add(chinese_, {.name = "李四", .group = "个人组", .paid = false});
  Add(chinese_, {.name = "王五", .group = "团体组", .telephone = "13712345678"});
  organiser_ = std::make_unique<TestAccount>(console_->Databases(), "org" + UniqueSuffix(),
                                             Role::kOrganiser, std::vector{chinese_});
  ConsoleClient browser(console_->Port());
  ASSERT_EQ(browser.LogIn(organiser_->Name(), organiser_->Password()).status, 303);
  const std::string c = PercentEncode(chinese_);

  ConsoleClient::Page page = browser.Get("/competition/export.csv?c=" + c + "&state=paid");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.headers.find("Content-Type")->second, "text/csv; charset=utf-8");
  EXPECT_EQ(page.headers.find("Content-Length")->second, std::to_string(page.body.size()));
  EXPECT_EQ(page.headers.find("Cache-Control")->second, "no-store");
  // The header as it came, which httplib would show percent-decoded.
  const std::string head = testing::Split(testing::Exchange(console_->Port(),
      "GET /competition/export.csv?c=" + c + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " +
          browser.CookieHeader() + "\r\n\r\n").bytes).header;
  EXPECT_THAT(head, HasSubstr("\r\nContent-Disposition: " +
                              ExportContentDisposition(chinese_, "csv") + "\r\n"));
  EXPECT_THAT(head, HasSubstr("filename*=UTF-8''%E7%8E%AF%E6%B9%96%E8%B5%9B%20"));
  ASSERT_TRUE(page.body.starts_with("\xEF\xBB\xBF"));
  const testing::Table csv = testing::ParseCsv(page.body.substr(3));
  ASSERT_EQ(csv.size(), 3u);
  EXPECT_EQ(csv[0], ExportTitles());
  EXPECT_EQ(csv[1][2], "张三");
  EXPECT_EQ(csv[1][13], "中文, 逗号 \"引号\"");
  EXPECT_EQ(csv[2][2], "王五");
  EXPECT_EQ(csv[2][5], "13712345678") << "exports hold the numbers in full";
  EXPECT_EQ(csv[2][16], "paid");

  page = browser.Get("/competition/export.xlsx?c=" + c + "&group=" + PercentEncode("个人组"));
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.headers.find("Content-Type")->second,
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_THAT(page.headers.find("Content-Disposition")->second, HasSubstr(".xlsx"));
  EXPECT_EQ(page.headers.find("Content-Length")->second, std::to_string(page.body.size()));
  testing::TempDir temp;
  const std::string path = temp.Path() + "/download.xlsx";
  {
    std::unique_ptr<FILE, int (*)(FILE*)> out(fopen(path.c_str(), "wb"), fclose);
    ASSERT_TRUE(out);
    ASSERT_EQ(fwrite(page.body.data(), 1, page.body.size(), out.get()), page.body.size());
  }
  const testing::Table sheet = testing::ReadSheet(path);
  ASSERT_EQ(sheet.size(), 3u);
  EXPECT_EQ(sheet[0][2], "Name");
  EXPECT_EQ(sheet[1][2], "张三");
  EXPECT_EQ(sheet[1][3], "个人组");
  EXPECT_EQ(sheet[2][2], "李四");
  EXPECT_EQ(sheet[2][16], "unpaid");

  // A filter that finds nothing is a file of the titles alone.
  page = browser.Get("/competition/export.csv?c=" + c + "&search=nobody");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(testing::ParseCsv(page.body.substr(3)).size(), 1u);
  EXPECT_THAT(Audited("export"),
              ElementsAre("export csv|" + chinese_ + "||state=paid",
                          "export csv|" + chinese_ + "||all", "export xlsx|" + chinese_ + "||group=个人组",
                          "export csv|" + chinese_ + "||search=nobody"));
}

}  // namespace
}  // namespace ludora

// The payment writes under write conflicts, against the private MariaDB: a genuine
// deadlock aborts the enrollment's or the confirmation's transaction, which then runs once
// more, whole, and succeeds with exactly one row and one record; other failures are not
// run again; confirmations of one trade racing each other mark it paid and count it once;
// and a record found confirmed when it is filled is left as it is. Every test works on trade numbers of its own in the shared "sporters" tables, or on
// a scratch database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <chrono>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "data/db_pool.h"
#include "handlers/enrollment/enrollment_record.h"
#include "metrics/process_metrics.h"
#include "payments/payment_record.h"
#include "support/deadlock_maker.h"
#include "support/test_database.h"

namespace ludora {
namespace {

using testing::UniqueSuffix;
using ::testing::UnorderedElementsAre;

constexpr const char* kApp = "wx5b3e90d1c7a24f68";

EnrollmentForm Form() {
  EnrollmentForm form;
  form.fee = "100";
  form.competitionname = "Race";
  form.enrollname = "Li";
  form.enrolltelephone = "13800138000";
  form.idcard = "11010519491231002X";
  form.group = "A";
  return form;
}

PaidOrder Paid(const std::string& trade_no, const std::string& transaction_id) {
  return {trade_no, kApp, "100", transaction_id, "20261213101500"};
}

class PaymentConflictTest : public ::testing::Test {
 protected:
  PaymentConflictTest() : pool_(PoolConfig()), admin_(testing::OpenTestSession("sporters")) {}

  static DatabaseConfig PoolConfig() {
    DatabaseConfig config = testing::TestDatabaseConfig();
    config.pool_size = 4;
    return config;
  }

  void TearDown() override {
    for (const std::string& trade_no : added_) {
      admin_.Execute("DELETE FROM enrolllist WHERE TradeNo = ?", {trade_no});
      admin_.Execute("DELETE FROM payment WHERE TradeNo = ?", {trade_no});
    }
  }

  std::string NewTrade() {
    added_.push_back("C" + UniqueSuffix());
    return added_.back();
  }

  // An unpaid enrollment row of trade_no, with its payment record when recorded.
  void AddOrder(const std::string& trade_no, bool recorded) {
    ASSERT_TRUE(admin_.Execute("INSERT INTO enrolllist (competitionname, TradeNo, openid, id) "
                               "VALUES ('Race', ?, 'o_1', '20261213101500000')",
                               {trade_no}));
    if (recorded) {
      ASSERT_TRUE(admin_.Execute(
          "INSERT INTO payment (TradeNo, appid, fee_ordered) VALUES (?, ?, 100)",
          {trade_no, kApp}));
    }
  }

  // "rows/records/confirmed_by/payed": what the database holds of trade_no.
  std::string Stored(const std::string& trade_no) {
    const std::optional<std::vector<DbRow>> rows = admin_.Query(
        "SELECT (SELECT COUNT(*) FROM enrolllist WHERE TradeNo = ?), "
        "(SELECT COUNT(*) FROM payment WHERE TradeNo = ?), "
        "(SELECT GROUP_CONCAT(IFNULL(confirmed_by, '-')) FROM payment WHERE TradeNo = ?), "
        "(SELECT GROUP_CONCAT(payed) FROM enrolllist WHERE TradeNo = ?)",
        {trade_no, trade_no, trade_no, trade_no});
    if (!rows || rows->size() != 1) return "<no value>";
    const DbRow& row = rows->front();
    return ColumnText(row, 0) + "/" + ColumnText(row, 1) + "/" + ColumnText(row, 2) + "/" +
           ColumnText(row, 3);
  }

  // How many sessions but holder's wait to lock a group's row of places, once that many
  // do or after a few seconds. The statement is a lookup by key: one still running after
  // a moment waits for the lock.
  size_t WaitersForGroupRows(const std::string& holder_id, size_t expected) {
    size_t waiting = 0;
    for (int i = 0; i < 100 && waiting < expected; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      waiting = admin_.Query(
          "SELECT 1 FROM information_schema.PROCESSLIST WHERE ID <> ? AND TIME_MS > 200 "
          "AND INFO LIKE 'SELECT `places`, `taken` FROM `competition`.`places`%FOR UPDATE'",
          {holder_id}).value_or(std::vector<DbRow>{}).size();
    }
    return waiting;
  }

  DbPool pool_;
  DbSession admin_;
  std::vector<std::string> added_;
};

TEST_F(PaymentConflictTest, AWriteConflictRunsTheWholeTransactionOnceMore) {
  const Counter& confirmed = Metrics().payments.confirmed[PaymentMetrics::kReconciliation];
  const Counter& stored = Metrics().enrollments_stored;
  const struct {
    const char* what;
    bool recorded;       // the order is stored before: the transaction confirms it
    const char* hold;    // what the deadlock maker locks first: the transaction's second step
    const char* take;    // then asks for: what the transaction locked first
    std::function<bool(DbPool&, const std::string&)> run;
    const char* stored;  // afterwards
  } cases[] = {
      {"the enrollment and its record", false,
       "INSERT INTO payment (TradeNo, appid, fee_ordered) VALUES (?, 'wxblocker', 1)",
       "SELECT COUNT(*) FROM enrolllist WHERE TradeNo = ? FOR UPDATE",
       [](DbPool& pool, const std::string& trade_no) {
         return StoreEnrollment(pool, Form(), "o_1", kApp, trade_no, 1800) ==
                PlaceVerdict::kNoLimit;
       },
       "1/1/-/unpayed"},
      {"the confirmation", true, "UPDATE enrolllist SET remark = 'held' WHERE TradeNo = ?",
       "SELECT confirmed_by FROM payment WHERE TradeNo = ? FOR UPDATE",
       [](DbPool& pool, const std::string& trade_no) {
         std::optional<PooledSession> session = pool.Acquire("sporters");
         return session && ConfirmPayment(*session, Paid(trade_no, "42000001"),
                                          PaymentSource::kQuery) == ConfirmResult::kConfirmed;
       },
       "1/1/query/payed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string trade_no = NewTrade();
    if (c.recorded) AddOrder(trade_no, true);
    const DbPoolCounts before = pool_.Counts();
    const uint64_t confirmed_before = confirmed.Value();
    const uint64_t stored_before = stored.Value();

    testing::DeadlockMaker maker("sporters");
    maker.Start(c.hold, {trade_no}, c.take, {trade_no});
    EXPECT_TRUE(c.run(pool_, trade_no));
    EXPECT_TRUE(maker.Finish()) << "the deadlock should have aborted the transaction under test";

    EXPECT_EQ(Stored(trade_no), c.stored);
    const DbPoolCounts after = pool_.Counts();
    EXPECT_EQ(after.retries - before.retries, 1u);
    EXPECT_EQ(after.errors - before.errors, 0u) << "a conflict is no broken session";
    EXPECT_EQ(confirmed.Value() - confirmed_before, c.recorded ? 1u : 0u);
    EXPECT_EQ(stored.Value() - stored_before, c.recorded ? 0u : 1u);
  }
}

TEST_F(PaymentConflictTest, OtherFailuresAreNotRunAgain) {
  // The record's trade number is taken: the insert fails on its duplicate key.
  const std::string trade_no = NewTrade();
  ASSERT_TRUE(admin_.Execute("INSERT INTO payment (TradeNo, appid, fee_ordered) VALUES (?, ?, 1)",
                             {trade_no, kApp}));
  EXPECT_EQ(StoreEnrollment(pool_, Form(), "o_1", kApp, trade_no, 1800),
            PlaceVerdict::kDatabaseFailed);
  EXPECT_EQ(Stored(trade_no), "0/1/-/") << "neither row nor a second record";

  // A value too long for its column.
  EnrollmentForm long_name = Form();
  long_name.enrollname = std::string(300, 'x');
  const std::string other = NewTrade();
  EXPECT_EQ(StoreEnrollment(pool_, long_name, "o_1", kApp, other, 1800),
            PlaceVerdict::kDatabaseFailed);
  EXPECT_EQ(Stored(other), "0/0//");

  const DbPoolCounts counts = pool_.Counts();
  EXPECT_EQ(counts.retries, 0u);
  EXPECT_EQ(counts.errors, 2u);
}

// On one server the record's row lock puts the confirmations one after the other; a trade
// without a record has no row to lock, and the two may deadlock inserting it.
TEST_F(PaymentConflictTest, RacingConfirmationsOfOneTradeMarkItPaidAndCountItOnce) {
  const Counter& confirmed = Metrics().payments.confirmed[PaymentMetrics::kNotification];
  for (const bool recorded : {true, false}) {
    SCOPED_TRACE(recorded ? "with its record" : "from before payment records");
    const std::string trade_no = NewTrade();
    AddOrder(trade_no, recorded);
    const uint64_t confirmed_before = confirmed.Value();

    std::latch start(2);
    std::vector<ConfirmResult> results(2, ConfirmResult::kDatabaseFailed);
    std::vector<std::thread> racers;
    for (int i = 0; i < 2; ++i) {
      racers.emplace_back([&, i] {
        std::optional<PooledSession> session = pool_.Acquire("sporters");
        start.arrive_and_wait();
        if (!session) return;
        results[i] = ConfirmPayment(*session, Paid(trade_no, "4200000" + std::to_string(i)),
                                    PaymentSource::kNotify);
      });
    }
    for (std::thread& racer : racers) racer.join();

    EXPECT_THAT(results, UnorderedElementsAre(ConfirmResult::kConfirmed,
                                              ConfirmResult::kAlreadyConfirmed));
    EXPECT_EQ(Stored(trade_no), "1/1/notify/payed");
    EXPECT_EQ(confirmed.Value() - confirmed_before, 1u);
  }
  EXPECT_EQ(pool_.Counts().errors, 0u);
}

// Across the nodes of a cluster, row locks do not keep another node's confirmation out
// between this one's read and its update. On one server a trigger plays that node: the
// record this confirmation inserts for an enrollment from before payment records comes
// out confirmed already.
TEST_F(PaymentConflictTest, ARecordFoundConfirmedAtTheUpdateIsLeftAsItIs) {
  testing::ScratchDatabase scratch;
  scratch.Execute("CREATE TRIGGER confirmed_elsewhere BEFORE INSERT ON payment FOR EACH ROW "
                  "SET NEW.confirmed_by = 'notify'");
  scratch.Execute("INSERT INTO enrolllist (TradeNo, id) VALUES ('T1', '20261213101500000')");
  const Counter& confirmed = Metrics().payments.confirmed[PaymentMetrics::kReconciliation];
  const uint64_t confirmed_before = confirmed.Value();

  std::optional<PooledSession> session = pool_.Acquire(scratch.Name());
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(ConfirmPayment(*session, Paid("T1", "42000009"), PaymentSource::kQuery),
            ConfirmResult::kAlreadyConfirmed);
  EXPECT_EQ(scratch.Query("SELECT payed FROM enrolllist"), (std::vector<DbRow>{{"unpayed"}}));
  EXPECT_EQ(scratch.Query("SELECT COUNT(*) FROM payment"), (std::vector<DbRow>{{"0"}}))
      << "the transaction is rolled back";
  EXPECT_EQ(confirmed.Value(), confirmed_before);
}

// The server of an enrollment's transaction goes away while it waits (a Galera node
// killed under it): the store runs again on a new session, unless the trade's record is
// found there, as when the commit took and only its answer was lost. Either way the
// enrollment is stored once and takes its place once.
TEST_F(PaymentConflictTest, AnEnrollmentWhoseServerGoesAwayRunsAgainUnlessItCommitted) {
  const struct {
    const char* what;
    bool committed;        // the trade's record is there when the store looks again
    // One entry per ID card, and the card's entry already names the trade when the store
    // runs again: the commit took, though the look did not see it.
    bool entry_names_it;
    const char* stored;    // afterwards, as Stored() reads it
    const char* taken;
  } cases[] = {
      {"gone before the commit", false, false, "1/1/-/unpayed", "1"},
      {"committed, its answer lost", true, false, "0/1/-/", "0"},
      {"committed, seen only by the card's entry", false, true, "0/0//", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string trade_no = NewTrade();
    EnrollmentForm form = Form();
    form.competitionname = "Race" + UniqueSuffix();
    DbSession places = testing::OpenTestSession("competition");
    ASSERT_TRUE(places.Execute(
        "INSERT INTO places (competitionname, enrollgroup, places) VALUES (?, 'A', 5)",
        {form.competitionname}));

    // The group's row, held: the store's transaction waits for it.
    DbSession holder = testing::OpenTestSession("competition");
    ASSERT_TRUE(holder.Begin());
    ASSERT_TRUE(holder.Query("SELECT taken FROM places WHERE competitionname = ? FOR UPDATE",
                             {form.competitionname}));
    form.idcard = "1101051949" + UniqueSuffix().substr(0, 8);
    PlaceVerdict verdict = PlaceVerdict::kDatabaseFailed;
    bool refused_by_card = false;
    std::thread store([&] {
      if (!c.entry_names_it) {
        verdict = StoreEnrollment(pool_, form, "o_1", kApp, trade_no, 1800, true);
        return;
      }
      const StoreOutcome outcome =
          StoreCardEnrollment(pool_, form, "o_1", kApp, trade_no, 1800, true);
      verdict = outcome.places;
      refused_by_card = outcome.earlier.kind != EarlierEntry::kNone;
    });
    // The connection waiting for the holder's lock is the store's.
    const std::string holder_id =
        ColumnText(holder.Query("SELECT CONNECTION_ID()").value_or(std::vector<DbRow>{{"0"}})
                       .front(),
                   0);
    std::string waiting;
    for (int i = 0; i < 200 && waiting.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      const auto rows = admin_.Query(
          "SELECT t.trx_mysql_thread_id FROM information_schema.INNODB_LOCK_WAITS w "
          "JOIN information_schema.INNODB_TRX t ON t.trx_id = w.requesting_trx_id "
          "JOIN information_schema.INNODB_TRX b ON b.trx_id = w.blocking_trx_id "
          "WHERE b.trx_mysql_thread_id = ?",
          {holder_id});
      if (rows && !rows->empty()) waiting = ColumnText(rows->front(), 0);
    }
    ASSERT_FALSE(waiting.empty()) << "the store never came to wait for the group's row";
    if (c.committed) {
      ASSERT_TRUE(admin_.Execute(
          "INSERT INTO payment (TradeNo, appid, fee_ordered, places) VALUES (?, ?, 100, 1)",
          {trade_no, kApp}));
    }
    if (c.entry_names_it) {
      ASSERT_TRUE(admin_.Execute(
          "INSERT INTO idcard_entry (competitionname, idcard, TradeNo) VALUES (?, ?, ?)",
          {form.competitionname, form.idcard, trade_no}));
    }
    ASSERT_TRUE(admin_.Execute("KILL " + waiting));
    holder.Rollback();
    store.join();

    EXPECT_EQ(verdict, PlaceVerdict::kFree);
    EXPECT_FALSE(refused_by_card) << "the store was refused by its own trade's entry";
    EXPECT_EQ(Stored(trade_no), c.stored);
    EXPECT_EQ(ColumnText(places.Query("SELECT taken FROM places WHERE competitionname = ?",
                                      {form.competitionname})
                             .value_or(std::vector<DbRow>{{""}})
                             .front(),
                         0),
              c.taken);
    places.Execute("DELETE FROM places WHERE competitionname = ?", {form.competitionname});
    admin_.Execute("DELETE FROM idcard_entry WHERE competitionname = ?", {form.competitionname});
  }
}

// A card's lapsed order and its new one, both paid, confirmed at once (the release round
// meets an ORDERPAID while the new one's notification arrives). Both confirmations begin
// before either can lock the group's row; whichever goes second must see the first's
// payment as it is by then, not as its transaction began: one order is paid, the other
// refunded, and the card holds one place.
TEST_F(PaymentConflictTest, TwoOrdersOfOneCardConfirmedAtOnceKeepOnePaid) {
  const std::string competition = "Race" + UniqueSuffix();
  const std::string card = "11010519491231" + UniqueSuffix().substr(0, 4);
  const std::string lapsed = NewTrade();
  const std::string fresh = NewTrade();
  DbSession places = testing::OpenTestSession("competition");
  ASSERT_TRUE(places.Execute("INSERT INTO places (competitionname, enrollgroup, places, taken) "
                             "VALUES (?, 'A', 5, 2)",
                             {competition}));
  for (const std::string& trade_no : {lapsed, fresh}) {
    ASSERT_TRUE(admin_.Execute(
        "INSERT INTO enrolllist (competitionname, TradeNo, openid, id, idcard, enrollgroup, "
        "payed) VALUES (?, ?, 'o_1', '20261213101500000', ?, 'A', 'unpayed')",
        {competition, trade_no, card}));
    ASSERT_TRUE(admin_.Execute(
        "INSERT INTO payment (TradeNo, appid, fee_ordered, card_entry, places, hold_until) "
        "VALUES (?, ?, 100, 1, 1, UTC_TIMESTAMP(6) + INTERVAL ? SECOND)",
        {trade_no, kApp, trade_no == lapsed ? "-60" : "600"}));
  }
  ASSERT_TRUE(admin_.Execute(
      "INSERT INTO idcard_entry (competitionname, idcard, TradeNo) VALUES (?, ?, ?)",
      {competition, card, fresh}));

  DbSession holder = testing::OpenTestSession("competition");
  ASSERT_TRUE(holder.Begin());
  ASSERT_TRUE(holder.Query("SELECT taken FROM places WHERE competitionname = ? FOR UPDATE",
                           {competition}));
  const std::string holder_id = ColumnText(
      holder.Query("SELECT CONNECTION_ID()").value_or(std::vector<DbRow>{{"0"}}).front(), 0);
  std::vector<ConfirmResult> results(2, ConfirmResult::kDatabaseFailed);
  std::vector<std::thread> confirmations;
  const std::string trades[] = {lapsed, fresh};
  for (int i = 0; i < 2; ++i) {
    confirmations.emplace_back([&, i] {
      std::optional<PooledSession> session = pool_.Acquire("sporters");
      if (!session) return;
      results[i] = ConfirmPayment(*session, Paid(trades[i], "4200001" + std::to_string(i)),
                                  PaymentSource::kQuery);
    });
  }
  EXPECT_EQ(WaitersForGroupRows(holder_id, 2), 2u)
      << "both confirmations should wait for the group's row";
  holder.Rollback();
  for (std::thread& confirmation : confirmations) confirmation.join();

  EXPECT_THAT(results, UnorderedElementsAre(ConfirmResult::kConfirmed, ConfirmResult::kRefundDue));
  const std::string kept = results[0] == ConfirmResult::kConfirmed ? lapsed : fresh;
  const std::string refunded = kept == lapsed ? fresh : lapsed;
  EXPECT_EQ(Stored(kept), "1/1/query/payed");
  EXPECT_EQ(Stored(refunded), "1/1/query/refunded");
  EXPECT_EQ(ColumnText(admin_.Query("SELECT TradeNo FROM idcard_entry WHERE competitionname = ?",
                                    {competition}).value_or(std::vector<DbRow>{{""}}).front(), 0),
            kept);
  EXPECT_EQ(ColumnText(places.Query("SELECT CONCAT(taken, '/', paid) FROM places "
                                    "WHERE competitionname = ?", {competition})
                           .value_or(std::vector<DbRow>{{""}}).front(), 0),
            "1/1");
  // Nobody's release round may pursue this refund.
  admin_.Execute("UPDATE payment SET refund_state = 'refunded' WHERE TradeNo = ?", {refunded});
  admin_.Execute("DELETE FROM idcard_entry WHERE competitionname = ?", {competition});
  places.Execute("DELETE FROM places WHERE competitionname = ?", {competition});
}

// A late payment's confirmation waits for the group's row while the release round gives
// the trade's lapsed hold back and the place is taken by the next participant. What it
// finds once it has the row is what counts: the place is gone, so the payment is to be
// refunded, and the group is not oversold.
TEST_F(PaymentConflictTest, APaymentConfirmedWhileItsHoldIsGivenBackSeesThePlaceGone) {
  const std::string competition = "Race" + UniqueSuffix();
  const std::string late = NewTrade();
  const std::string next = NewTrade();
  DbSession places = testing::OpenTestSession("competition");
  ASSERT_TRUE(places.Execute("INSERT INTO places (competitionname, enrollgroup, places, taken) "
                             "VALUES (?, 'A', 1, 1)",
                             {competition}));
  ASSERT_TRUE(admin_.Execute(
      "INSERT INTO enrolllist (competitionname, TradeNo, openid, id, enrollgroup, payed) "
      "VALUES (?, ?, 'o_1', '20261213101500000', 'A', 'unpayed')",
      {competition, late}));
  ASSERT_TRUE(admin_.Execute(
      "INSERT INTO payment (TradeNo, appid, fee_ordered, places, hold_until) "
      "VALUES (?, ?, 100, 1, UTC_TIMESTAMP(6) - INTERVAL 60 SECOND)",
      {late, kApp}));

  // The release round, played by hand: it holds the group's row first.
  DbSession release = testing::OpenTestSession("sporters");
  ASSERT_TRUE(release.Begin());
  ASSERT_TRUE(release.Query("SELECT taken FROM competition.places WHERE competitionname = ? "
                            "FOR UPDATE",
                            {competition}));
  const std::string release_id = ColumnText(
      release.Query("SELECT CONNECTION_ID()").value_or(std::vector<DbRow>{{"0"}}).front(), 0);
  ConfirmResult result = ConfirmResult::kDatabaseFailed;
  std::thread confirmation([&] {
    std::optional<PooledSession> session = pool_.Acquire("sporters");
    if (session) result = ConfirmPayment(*session, Paid(late, "42000021"), PaymentSource::kNotify);
  });
  EXPECT_EQ(WaitersForGroupRows(release_id, 1), 1u)
      << "the confirmation should wait for the group's row";
  // Given back, and taken again by the next enrollment: `taken` stays 1.
  ASSERT_TRUE(release.Execute("UPDATE payment SET hold_until = NULL WHERE TradeNo = ?", {late}));
  ASSERT_TRUE(release.Execute("UPDATE enrolllist SET payed = 'lapsed' WHERE TradeNo = ?", {late}));
  ASSERT_TRUE(release.Execute(
      "INSERT INTO enrolllist (competitionname, TradeNo, openid, id, enrollgroup, payed) "
      "VALUES (?, ?, 'o_2', '20261213101600000', 'A', 'unpayed')",
      {competition, next}));
  ASSERT_TRUE(release.Execute(
      "INSERT INTO payment (TradeNo, appid, fee_ordered, places, hold_until) "
      "VALUES (?, ?, 100, 1, UTC_TIMESTAMP(6) + INTERVAL 600 SECOND)",
      {next, kApp}));
  ASSERT_TRUE(release.Commit());
  confirmation.join();

  EXPECT_EQ(result, ConfirmResult::kRefundDue);
  EXPECT_EQ(Stored(late), "1/1/notify/refunded");
  EXPECT_EQ(ColumnText(places.Query("SELECT CONCAT(taken, '/', paid) FROM places "
                                    "WHERE competitionname = ?", {competition})
                           .value_or(std::vector<DbRow>{{""}}).front(), 0),
            "1/0");
  admin_.Execute("UPDATE payment SET refund_state = 'refunded' WHERE TradeNo = ?", {late});
  places.Execute("DELETE FROM places WHERE competitionname = ?", {competition});
}

}  // namespace
}  // namespace ludora

// The statements behind the tests' stored orders, as root of the private MariaDB.
#include "support/stored_orders.h"

#include <gtest/gtest.h>

#include "data/db_session.h"
#include "data/millisecond_stamp.h"
#include "payments/reconciler.h"
#include "support/test_database.h"

namespace ludora::testing {

// Stores, reads back and deletes orders that span two tables, enrolllist and payment, joined by
// TradeNo. Each helper opens its own session on the database it is given. PaymentsDbTest builds on
// them: its constructor shortens the time-outs and ends the lease, AddOrder notes each trade
// number it stores, and TearDown deletes the noted ones.
void StoreOrder(const std::string& database, const std::string& trade_no,
                const std::string& appid, const std::optional<std::string>& fee, int rows,
                const std::string& id, const std::string& api) {
  DbSession session = OpenTestSession(database);
  for (int i = 0; i < rows; ++i) {
    // An empty id takes a fresh stamp for each row, while a given id is repeated in all of them. A
    // failed insert is recorded and the loop goes on.
    EXPECT_TRUE(session
                    .Execute("INSERT INTO enrolllist (competitionname, TradeNo, openid, id) "
                             "VALUES ('race', ?, 'o_1', ?)",
                             {trade_no, id.empty() ? MillisecondStamp() : id})
                    .has_value())
        << trade_no;
  }
  // Without a fee the order has enrollment rows but no payment record.
  if (fee) {
    EXPECT_TRUE(session
                    .Execute("INSERT INTO payment (TradeNo, appid, fee_ordered, api) "
                             "VALUES (?,?,?,?)",
                             {trade_no, appid, *fee, api})
                    .has_value())
        << trade_no;
  }
}

StoredOrder LookAtOrder(const std::string& database, const std::string& trade_no) {
  DbSession session = OpenTestSession(database);
  StoredOrder stored;
  // A failed query looks the same as an order without rows: marks stays empty.
  for (const DbRow& row : session.Query("SELECT payed FROM enrolllist WHERE TradeNo=?", {trade_no})
                              .value_or(std::vector<DbRow>{})) {
    stored.marks.push_back(ColumnText(row, 0));
  }
  const std::vector<DbRow> record =
      session
          .Query("SELECT confirmed_by, fee_paid, transaction_id, time_end, confirmed_at, "
                 "refund_state, api FROM payment WHERE TradeNo=?",
                 {trade_no})
          .value_or(std::vector<DbRow>{});
  if (!record.empty()) {
    // The pointers follow the order of the SELECT's columns, from confirmed_by at 0 to api at 6,
    // so a column added or moved in one must be changed in the other too.
    std::string* columns[] = {&stored.confirmed_by, &stored.fee_paid,   &stored.transaction_id,
                              &stored.time_end,     &stored.confirmed_at, &stored.refund_state,
                              &stored.api};
    for (size_t i = 0; i < std::size(columns); ++i) *columns[i] = ColumnText(record[0], i);
  }
  return stored;
}

void RemoveOrder(const std::string& database, const std::string& trade_no) {
  DbSession session = OpenTestSession(database);
  session.Execute("DELETE FROM enrolllist WHERE TradeNo = ?", {trade_no});
  session.Execute("DELETE FROM payment WHERE TradeNo = ?", {trade_no});
}

PaymentsDbTest::PaymentsDbTest() {
  config_.pay.timeout_s = 5;
  config_.server.read_timeout_s = 1;
  config_.pay.notify_listen = "127.0.0.1:0";
  OpenTestSession("sporters")
      .Execute("UPDATE lease SET expires_at = UTC_TIMESTAMP(6) WHERE name = ?", {kReconcileLease});
}

void PaymentsDbTest::TearDown() {
  // Only trade numbers are noted, not where they went, so database_ must still name the database
  // the orders were stored in.
  for (const std::string& trade_no : added_) RemoveOrder(database_, trade_no);
}

void PaymentsDbTest::AddOrder(const std::string& trade_no, const std::string& appid,
                              std::optional<std::string> fee, int rows, const std::string& id,
                              const std::string& api) {
  // Noted before storing, so an order that is stored only in part is still removed.
  added_.push_back(trade_no);
  StoreOrder(database_, trade_no, appid, fee, rows, id, api);
}

}  // namespace ludora::testing

// Making a deadlock that InnoDB ends by aborting the transaction under test.
#include "support/deadlock_maker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <utility>

namespace ludora::testing {
namespace {

// Rows the maker adds: InnoDB aborts the transaction that has changed fewer rows, and the
// transactions under test change a handful.
constexpr int kBallastRows = 500;
// Only a hung test waits this long for the other transaction to wait for a lock.
constexpr auto kHang = std::chrono::seconds(30);
// InnoDB renews what INNODB_TRX shows only once nobody has read it for 0.1 s: a faster
// poll would see the same old picture for ever.
constexpr auto kPoll = std::chrono::milliseconds(150);

// Only waits for the maker's own locks count: tests running beside this one, on the same
// server, have lock waits of their own, and taking on one of theirs would run `take` before
// the transaction under test holds what `take` asks for.
bool SomeTransactionWaitsForTheMaker(DbSession& watcher, const std::string& maker_thread) {
  const std::optional<std::vector<DbRow>> rows = watcher.Query(
      "SELECT COUNT(*) FROM information_schema.INNODB_LOCK_WAITS w "
      "JOIN information_schema.INNODB_TRX t ON t.trx_id = w.blocking_trx_id "
      "WHERE t.trx_mysql_thread_id = ?",
      {maker_thread});
  return rows && !rows->empty() && ColumnText(rows->front(), 0) != "0";
}

}  // namespace

DeadlockMaker::DeadlockMaker(const std::string& database) : session_(OpenTestSession(database)) {
  ballast_.Execute("CREATE TABLE ballast (k INT)");
}

DeadlockMaker::~DeadlockMaker() { Finish(); }

void DeadlockMaker::Start(const std::string& hold, const std::vector<std::string>& hold_params,
                          const std::string& take, const std::vector<std::string>& take_params) {
  std::string maker_thread;
  if (const std::optional<std::vector<DbRow>> id = session_.Query("SELECT CONNECTION_ID()");
      id && !id->empty()) {
    maker_thread = ColumnText(id->front(), 0);
  }
  const bool held =
      !maker_thread.empty() && session_.Begin() &&
      session_.Execute("INSERT INTO `" + ballast_.Name() + "`.ballast SELECT seq FROM seq_1_to_" +
                       std::to_string(kBallastRows)) &&
      session_.Query(hold, hold_params);
  if (!held) {
    ADD_FAILURE() << "the deadlock maker could not hold its rows: " << session_.LastError();
    session_.Rollback();
    return;
  }
  thread_ = std::thread([this, take, take_params, maker_thread] {
    DbSession watcher = OpenTestSession("");
    const auto deadline = std::chrono::steady_clock::now() + kHang;
    while (!SomeTransactionWaitsForTheMaker(watcher, maker_thread)) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "no transaction came to wait for the deadlock maker's rows";
        session_.Rollback();
        return;
      }
      std::this_thread::sleep_for(kPoll);
    }
    took_ = session_.Query(take, take_params).has_value();
    session_.Rollback();
  });
}

bool DeadlockMaker::Finish() {
  if (thread_.joinable()) thread_.join();
  return took_;
}

}  // namespace ludora::testing

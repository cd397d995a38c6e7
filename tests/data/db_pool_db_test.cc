// DbPool against the private MariaDB: sessions kept and lent again with their prepared
// statements, the bound on open sessions under load, waiting and giving up, failed
// sessions closed instead of lent again, slots given back when connecting fails,
// switching between two databases, healing after the server drops its connections or
// restarts, moving on to the next node of a cluster when one stops serving, and a
// transaction aborted by a write conflict run once more.
#include "data/db_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <latch>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/deadlock_maker.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "support/test_paths.h"

namespace ludora {
namespace {

using ::ludora::testing::OpenTestSession;
using ::ludora::testing::ScratchDatabase;
using ::ludora::testing::TestDatabaseConfig;
using ::ludora::testing::UniqueSuffix;
using Clock = std::chrono::steady_clock;

// Only a hung pool or server takes this long.
constexpr int kHangMs = 30000;
constexpr auto kHang = std::chrono::milliseconds(kHangMs);
constexpr const char* kPoolPassword = "pool-secret";

// The single value of a one-row, one-column result, or "<no value>".
std::string Single(const std::optional<std::vector<DbRow>>& rows) {
  if (!rows || rows->size() != 1 || (*rows)[0].size() != 1 || !(*rows)[0][0]) {
    return "<no value>";
  }
  return *(*rows)[0][0];
}

std::string ConnectionId(PooledSession& session) {
  return Single(session.Query("SELECT CONNECTION_ID()"));
}

// Polls until done() holds; false when it still does not after kHang.
bool Eventually(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + kHang;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A pool account of its own on two scratch databases, so that the server's list of
// connections shows exactly the pool's, and root's session to watch and kill them.
class DbPoolTest : public ::testing::Test {
 protected:
  DbPoolTest() : user_("pool_" + UniqueSuffix()), admin_(OpenTestSession("")) {}

  void SetUp() override {
    const std::string account = "'" + user_ + "'@'127.0.0.1'";
    ASSERT_TRUE(admin_.Execute("CREATE USER " + account + " IDENTIFIED BY '" +
                               kPoolPassword + "'"));
    for (const ScratchDatabase* scratch : {&first_, &second_}) {
      ASSERT_TRUE(admin_.Execute("GRANT ALL ON `" + scratch->Name() + "`.* TO " + account));
    }
  }

  void TearDown() override { admin_.Execute("DROP USER IF EXISTS '" + user_ + "'@'127.0.0.1'"); }

  DatabaseConfig PoolConfig(int pool_size, int wait_timeout_ms) const {
    DatabaseConfig config = TestDatabaseConfig();
    config.user = user_;
    config.password = kPoolPassword;
    config.pool_size = pool_size;
    config.wait_timeout_ms = wait_timeout_ms;
    return config;
  }

  // Connections the server has for the pool's account, read on watcher.
  int OpenConnections(DbSession& watcher) const {
    return std::stoi(Single(watcher.Query(
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = ?", {user_})));
  }
  int OpenConnections() { return OpenConnections(admin_); }

  // True once the server has closed connection id.
  bool Gone(const std::string& id) {
    return Eventually([&] {
      return Single(admin_.Query("SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                                 "WHERE ID = ?",
                                 {id})) == "0";
    });
  }

  ScratchDatabase first_;
  ScratchDatabase second_;
  const std::string user_;
  DbSession admin_;
};

TEST_F(DbPoolTest, SequentialRequestsShareOneSessionAndItsPreparedStatements) {
  DbPool pool(PoolConfig(4, 5000));
  const char* kPreparesSoFar =
      "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
      "WHERE VARIABLE_NAME = 'COM_STMT_PREPARE'";
  std::set<std::string> ids;
  std::set<std::string> prepares;
  for (int i = 0; i < 20; ++i) {
    ids.insert(Single(QueryOnce(pool, first_.Name(), "SELECT CONNECTION_ID()")));
    prepares.insert(Single(QueryOnce(pool, first_.Name(), kPreparesSoFar)));
  }

  EXPECT_EQ(ids.size(), 1u) << "every request should have had the same connection";
  EXPECT_EQ(prepares, (std::set<std::string>{"2"}))
      << "each statement should be prepared once, on its first run";
  EXPECT_EQ(OpenConnections(), 1);
  const DbPoolCounts counts = pool.Counts();
  EXPECT_EQ(counts.in_use, 0);
  EXPECT_EQ(counts.idle, 1);
  EXPECT_EQ(counts.waits, 0u);
  EXPECT_EQ(counts.errors, 0u);
}

TEST_F(DbPoolTest, CachedStatementsRunAgainWithOtherValuesAndResults) {
  first_.Execute("CREATE TABLE notes (k INT PRIMARY KEY, v MEDIUMTEXT)");
  const std::string long_text(70000, 'L');
  DbPool pool(PoolConfig(1, 5000));
  std::optional<PooledSession> session = pool.Acquire(first_.Name());
  ASSERT_TRUE(session.has_value());
  const char* kInsert = "INSERT INTO notes VALUES (?, ?)";
  const char* kRead = "SELECT v, k FROM notes WHERE k >= ? ORDER BY k";

  // Each step runs a statement kept from an earlier step, with other values bound and a
  // result of another shape than the time before.
  EXPECT_EQ(session->Execute(kInsert, {"1", "short"}), 1u);
  EXPECT_EQ(session->Query(kRead, {"1"}), (std::vector<DbRow>{{"short", "1"}}));
  EXPECT_EQ(session->Execute(kInsert, {"2", long_text}), 1u);
  EXPECT_EQ(session->Query(kRead, {"2"}), (std::vector<DbRow>{{long_text, "2"}}));
  EXPECT_EQ(session->Query(kRead, {"1"}),
            (std::vector<DbRow>{{"short", "1"}, {long_text, "2"}}));
  EXPECT_EQ(session->Execute("UPDATE notes SET v = ? WHERE k = ?", {"", "1"}), 1u);
  EXPECT_EQ(session->Execute(kInsert, {"3", "x"}), 1u);
  EXPECT_EQ(session->Execute("UPDATE notes SET v = NULL WHERE k = ?", {"3"}), 1u);
  EXPECT_EQ(session->Query(kRead, {"1"}),
            (std::vector<DbRow>{{"", "1"}, {long_text, "2"}, {std::nullopt, "3"}}));
  EXPECT_EQ(session->Query(kRead, {"9"}), std::vector<DbRow>{});
  EXPECT_EQ(session->Query(kRead, {"3"}), (std::vector<DbRow>{{std::nullopt, "3"}}));
  EXPECT_EQ(pool.Counts().errors, 0u);
}

TEST_F(DbPoolTest, OpenSessionsStayWithinTheBoundUnderLoad) {
  constexpr int kPoolSize = 3;
  constexpr int kThreads = 10;
  constexpr int kRounds = 3;
  DbPool pool(PoolConfig(kPoolSize, kHangMs));
  std::latch start(kThreads);
  std::atomic<int> failures{0};
  std::mutex ids_mutex;
  std::set<std::string> ids;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      start.arrive_and_wait();
      for (int r = 0; r < kRounds; ++r) {
        std::optional<std::vector<DbRow>> rows =
            QueryOnce(pool, first_.Name(), "SELECT CONNECTION_ID(), SLEEP(0.05)");
        if (!rows || rows->size() != 1) {
          ++failures;
          continue;
        }
        std::lock_guard<std::mutex> hold(ids_mutex);
        ids.insert(ColumnText((*rows)[0], 0));
      }
    });
  }
  std::atomic<bool> done{false};
  int most_on_server = 0;
  int most_in_pool = 0;
  std::thread watcher([&] {
    DbSession session = OpenTestSession("");
    while (!done) {
      most_on_server = std::max(most_on_server, OpenConnections(session));
      const DbPoolCounts counts = pool.Counts();
      most_in_pool = std::max(most_in_pool, counts.in_use + counts.idle);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  for (std::thread& worker : workers) worker.join();
  done = true;
  watcher.join();

  EXPECT_EQ(failures, 0);
  EXPECT_LE(ids.size(), static_cast<size_t>(kPoolSize));
  EXPECT_LE(most_on_server, kPoolSize);
  EXPECT_GE(most_on_server, 1) << "the watcher should have seen the pool's sessions";
  EXPECT_LE(most_in_pool, kPoolSize);
  const DbPoolCounts counts = pool.Counts();
  EXPECT_EQ(counts.in_use, 0);
  EXPECT_GT(counts.waits, 0u) << kThreads << " threads share " << kPoolSize << " sessions";
  EXPECT_EQ(counts.timeouts, 0u);
  EXPECT_EQ(counts.errors, 0u);
}

TEST_F(DbPoolTest, AWaiterGivesUpWhenEverySessionStaysLent) {
  for (const int wait_ms : {0, 300}) {
    SCOPED_TRACE("wait_timeout_ms " + std::to_string(wait_ms));
    DbPool pool(PoolConfig(2, wait_ms));
    std::optional<PooledSession> a = pool.Acquire(first_.Name());
    std::optional<PooledSession> b = pool.Acquire(first_.Name());
    ASSERT_TRUE(a.has_value() && b.has_value());

    const auto asked = Clock::now();
    EXPECT_FALSE(pool.Acquire(first_.Name()).has_value());
    const auto waited = Clock::now() - asked;
    EXPECT_GE(waited, std::chrono::milliseconds(wait_ms));
    EXPECT_LT(waited, kHang);
    DbPoolCounts counts = pool.Counts();
    EXPECT_EQ(counts.in_use, 2);
    EXPECT_EQ(counts.waits, 1u);
    EXPECT_EQ(counts.timeouts, 1u);
    EXPECT_EQ(counts.errors, 0u);
    EXPECT_EQ(OpenConnections(), 2) << "no session beyond the bound";

    a.reset();
    EXPECT_TRUE(pool.Acquire(first_.Name()).has_value());
    counts = pool.Counts();
    EXPECT_EQ(counts.waits, 1u) << "a session was free: no wait";
    EXPECT_EQ(counts.timeouts, 1u);
  }
}

TEST_F(DbPoolTest, AWaiterGetsWhatComesBack) {
  const struct {
    const char* what;
    bool broken;
  } cases[] = {{"a kept session", false}, {"the slot of a broken session", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DbPool pool(PoolConfig(1, kHangMs));
    std::optional<PooledSession> held = pool.Acquire(first_.Name());
    ASSERT_TRUE(held.has_value());
    const std::string held_id = ConnectionId(*held);
    if (c.broken) {
      EXPECT_FALSE(held->Query("SELEC 1").has_value());
    }

    std::string waiter_id = "<none>";
    std::thread waiter([&] {
      std::optional<PooledSession> session = pool.Acquire(first_.Name());
      if (session) waiter_id = ConnectionId(*session);
    });
    EXPECT_TRUE(Eventually([&] { return pool.Counts().waits == 1; }));
    held.reset();
    waiter.join();

    EXPECT_NE(waiter_id, "<none>");
    EXPECT_NE(waiter_id, "<no value>");
    EXPECT_EQ(waiter_id == held_id, !c.broken) << held_id << " then " << waiter_id;
    EXPECT_EQ(pool.Counts().timeouts, 0u);
  }
}

TEST_F(DbPoolTest, AFailedStatementClosesItsSession) {
  first_.Execute("CREATE TABLE keyed (k INT PRIMARY KEY)");
  first_.Execute("INSERT INTO keyed VALUES (1)");
  // Each gives false when a statement failed, as it should have.
  const struct {
    const char* what;
    std::function<bool(PooledSession&)> fails;
  } cases[] = {
      {"a syntax error", [](PooledSession& s) { return !s.Query("SELEC 1"); }},
      {"a missing table", [](PooledSession& s) { return !s.Query("SELECT * FROM nowhere"); }},
      {"too few values", [](PooledSession& s) { return !s.Query("SELECT ?, ?", {"one"}); }},
      {"rows where a count was wanted", [](PooledSession& s) { return !s.Execute("SELECT 1"); }},
      {"a duplicate key",
       [](PooledSession& s) { return !s.Execute("INSERT INTO keyed VALUES (?)", {"1"}); }},
      {"a failure, then a success",
       [](PooledSession& s) { return !s.Query("SELEC 1") && s.Query("SELECT 1"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DbPool pool(PoolConfig(1, 5000));
    std::optional<PooledSession> session = pool.Acquire(first_.Name());
    ASSERT_TRUE(session.has_value());
    const std::string failed_id = ConnectionId(*session);
    EXPECT_TRUE(c.fails(*session));
    session.reset();

    DbPoolCounts counts = pool.Counts();
    EXPECT_EQ(counts.in_use, 0);
    EXPECT_EQ(counts.idle, 0) << "the session should not be kept";
    EXPECT_EQ(counts.errors, 1u);
    EXPECT_TRUE(Gone(failed_id)) << "the connection should be closed";
    std::optional<std::vector<DbRow>> next =
        QueryOnce(pool, first_.Name(), "SELECT CONNECTION_ID()");
    ASSERT_TRUE(next.has_value());
    EXPECT_NE(Single(next), failed_id);
    EXPECT_EQ(pool.Counts().idle, 1);
  }
}

TEST_F(DbPoolTest, FailedConnectionsGiveTheirSlotsBack) {
  DatabaseConfig wrong_password = PoolConfig(2, 5000);
  wrong_password.password += "x";
  const struct {
    const char* what;
    DatabaseConfig config;
    std::string database;
  } cases[] = {
      {"a wrong password", wrong_password, first_.Name()},
      {"a missing database", PoolConfig(2, 5000), "no_such_database_" + UniqueSuffix()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DbPool pool(c.config);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(pool.Acquire(c.database).has_value());
    const DbPoolCounts counts = pool.Counts();
    EXPECT_EQ(counts.errors, 5u);
    EXPECT_EQ(counts.waits, 0u) << "a failed connection should not keep its slot";
    EXPECT_EQ(counts.timeouts, 0u);
    EXPECT_EQ(counts.in_use + counts.idle, 0);
  }

  // Both slots of a pool that failed to connect can still be filled.
  DbPool pool(PoolConfig(2, 5000));
  EXPECT_FALSE(pool.Acquire("no_such_database_" + UniqueSuffix()).has_value());
  std::optional<PooledSession> a = pool.Acquire(first_.Name());
  std::optional<PooledSession> b = pool.Acquire(first_.Name());
  EXPECT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(pool.Counts().waits, 0u);
}

// A health check asks whether the database answers. With every session lent out it must
// not wait for one to come back (a rush of enrollments would make a load balancer take
// the node out), and a database that does not answer is found out either way.
TEST_F(DbPoolTest, AnswersWithoutWaitingForABusyPool) {
  DatabaseConfig wrong_password = PoolConfig(1, 60000);
  wrong_password.password += "x";
  const struct {
    const char* what;
    DatabaseConfig config;
    bool lend_all;
    bool answers;
  } cases[] = {
      {"a free session", PoolConfig(1, 60000), false, true},
      {"every session lent out", PoolConfig(1, 60000), true, true},
      {"a database that refuses", wrong_password, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DbPool pool(c.config);
    std::optional<PooledSession> lent;
    if (c.lend_all) {
      std::optional<PooledSession> taken = pool.Acquire(first_.Name());
      ASSERT_TRUE(taken.has_value());
      lent.emplace(std::move(*taken));
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(pool.Answers(), c.answers);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30))
        << "it waited for the lent session";
    const DbPoolCounts counts = pool.Counts();
    EXPECT_EQ(counts.waits, 0u);
    EXPECT_LE(counts.in_use + counts.idle, 1) << "the probe stays outside the pool";
  }
}

TEST_F(DbPoolTest, OneSessionSwitchesDatabasesWithoutMixingTheirStatements) {
  // The same statement text means differently shaped tables in the two databases.
  first_.Execute("CREATE TABLE t (v VARCHAR(10))");
  first_.Execute("INSERT INTO t VALUES ('first')");
  second_.Execute("CREATE TABLE t (n INT, v VARCHAR(10))");
  second_.Execute("INSERT INTO t VALUES (7, 'second')");
  second_.Execute("CREATE TABLE only_second (x INT)");
  const std::vector<DbRow> in_first = {{"first"}};
  const std::vector<DbRow> in_second = {{"7", "second"}};

  DbPool pool(PoolConfig(1, 5000));
  std::set<std::string> ids;
  for (const ScratchDatabase* scratch : {&first_, &second_, &first_, &first_, &second_}) {
    const std::string& database = scratch->Name();
    SCOPED_TRACE(database);
    std::optional<PooledSession> session = pool.Acquire(database);
    ASSERT_TRUE(session.has_value());
    ids.insert(ConnectionId(*session));
    EXPECT_EQ(Single(session->Query("SELECT DATABASE()")), database);
    EXPECT_EQ(session->Query("SELECT * FROM t"), scratch == &first_ ? in_first : in_second);
    if (scratch == &second_) {
      EXPECT_EQ(session->Query("SELECT * FROM only_second"), std::vector<DbRow>{});
    }
  }
  EXPECT_EQ(ids.size(), 1u) << "the one session should have switched back and forth";

  // The statement kept from the second database must not run in the first.
  std::optional<PooledSession> session = pool.Acquire(first_.Name());
  ASSERT_TRUE(session.has_value());
  EXPECT_FALSE(session->Query("SELECT * FROM only_second").has_value());
}

TEST_F(DbPoolTest, EachDatabaseKeepsASessionOfItsOwnWhileThereIsRoom) {
  DbPool pool(PoolConfig(2, 5000));
  std::set<std::string> first_ids;
  std::set<std::string> second_ids;
  for (int i = 0; i < 4; ++i) {
    first_ids.insert(Single(QueryOnce(pool, first_.Name(), "SELECT CONNECTION_ID()")));
    second_ids.insert(Single(QueryOnce(pool, second_.Name(), "SELECT CONNECTION_ID()")));
  }
  ASSERT_EQ(first_ids.size(), 1u);
  ASSERT_EQ(second_ids.size(), 1u);
  EXPECT_NE(*first_ids.begin(), *second_ids.begin())
      << "switching throws the prepared statements away; a free slot should be used";
}

TEST_F(DbPoolTest, AMissingDatabaseCostsAtMostOneKeptSession) {
  DbPool pool(PoolConfig(2, 5000));
  {
    std::optional<PooledSession> a = pool.Acquire(first_.Name());
    std::optional<PooledSession> b = pool.Acquire(first_.Name());
    ASSERT_TRUE(a.has_value() && b.has_value());
  }
  ASSERT_EQ(pool.Counts().idle, 2);

  EXPECT_FALSE(pool.Acquire("no_such_database_" + UniqueSuffix()).has_value());
  DbPoolCounts counts = pool.Counts();
  EXPECT_EQ(counts.idle, 1);
  EXPECT_EQ(counts.in_use, 0);
  std::optional<PooledSession> a = pool.Acquire(first_.Name());
  std::optional<PooledSession> b = pool.Acquire(first_.Name());
  EXPECT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(pool.Counts().waits, 0u);
}

TEST_F(DbPoolTest, HealsAfterTheServerKillsItsSessions) {
  const struct {
    const char* what;
    int sessions;
    bool while_lent;
  } cases[] = {
      {"the one kept session", 1, false},
      {"every kept session", 3, false},
      {"a lent session", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DbPool pool(PoolConfig(c.sessions, 5000));
    std::vector<std::optional<PooledSession>> held;
    std::set<std::string> killed;
    for (int i = 0; i < c.sessions; ++i) {
      held.push_back(pool.Acquire(first_.Name()));
      ASSERT_TRUE(held.back().has_value());
      killed.insert(ConnectionId(*held.back()));
    }
    if (!c.while_lent) held.clear();
    for (const std::string& id : killed) {
      EXPECT_TRUE(admin_.Execute("KILL CONNECTION " + id).has_value());
    }
    for (const std::string& id : killed) ASSERT_TRUE(Gone(id));
    if (c.while_lent) {
      // A statement cut off by the server fails: nothing can save that one request.
      for (auto& session : held) EXPECT_FALSE(session->Query("SELECT 1").has_value());
      held.clear();
    }

    // Every later request succeeds, each on a new connection.
    std::vector<std::optional<PooledSession>> again;
    for (int i = 0; i < c.sessions; ++i) {
      again.push_back(pool.Acquire(first_.Name()));
      ASSERT_TRUE(again.back().has_value());
      const std::string id = ConnectionId(*again.back());
      EXPECT_NE(id, "<no value>");
      EXPECT_EQ(killed.count(id), 0u) << id;
    }
    const DbPoolCounts counts = pool.Counts();
    EXPECT_EQ(counts.errors, c.while_lent ? static_cast<uint64_t>(c.sessions) : 0u);
    EXPECT_EQ(counts.timeouts, 0u);
  }
}

// A read whose server goes away while it runs (a Galera node killed) is asked again of a
// new session, once; the caller sees only the answer.
TEST_F(DbPoolTest, AReadCutOffByItsServerIsAskedAgainOnANewSession) {
  DbPool pool(PoolConfig(2, 5000));
  std::optional<std::vector<DbRow>> rows;
  std::thread reader([&] {
    rows = QueryOnce(pool, first_.Name(), "SELECT SLEEP(1), CONNECTION_ID()");
  });
  std::string cut;
  ASSERT_TRUE(Eventually([&] {
    cut = Single(admin_.Query("SELECT ID FROM information_schema.PROCESSLIST "
                              "WHERE USER = ? AND INFO LIKE 'SELECT SLEEP%'",
                              {user_}));
    return cut != "<no value>";
  }));
  EXPECT_TRUE(admin_.Execute("KILL CONNECTION " + cut).has_value());
  reader.join();
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_NE((*rows)[0][1].value_or(""), cut);
  EXPECT_EQ(pool.Counts().errors, 1u);
}

TEST_F(DbPoolTest, OnlyAWriteConflictRunsATransactionOnceMore) {
  first_.Execute("CREATE TABLE pair (k INT PRIMARY KEY, v INT)");
  first_.Execute("INSERT INTO pair VALUES (1, 0), (2, 0)");
  const struct {
    const char* what;
    int conflicts;     // runs that a deadlock aborts, from the first
    bool other_fault;  // the first run fails otherwise: a duplicate key
    int runs;
    bool done;
    uint64_t retries;
    uint64_t errors;
    const char* pair;  // the values of k=1 and k=2 afterwards
  } cases[] = {
      {"a conflict, then success", 1, false, 2, true, 1, 0, "1,1"},
      {"a conflict on both runs", 2, false, 2, false, 1, 0, "0,0"},
      {"a duplicate key", 0, true, 1, false, 0, 1, "0,0"},
      {"no failure", 0, false, 1, true, 0, 0, "1,1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    first_.Execute("UPDATE pair SET v = 0");
    DbPool pool(PoolConfig(1, 5000));
    std::string id;
    int runs = 0;
    {
      std::optional<PooledSession> session = pool.Acquire(first_.Name());
      ASSERT_TRUE(session.has_value());
      id = ConnectionId(*session);
      // Locks k=1, then k=2; a deadlock maker holding k=2 and then asking for k=1 makes
      // the second step wait for it and the server abort this, the lighter transaction.
      const bool done = RetryOnConflict(*session, [&] {
        ++runs;
        DbTransaction transaction(*session);
        if (!transaction.Began() || !session->Execute("UPDATE pair SET v = v + 1 WHERE k = 1")) {
          return false;
        }
        if (c.other_fault && !session->Execute("INSERT INTO pair VALUES (1, 0)")) return false;
        std::optional<testing::DeadlockMaker> maker;
        if (runs <= c.conflicts) {
          maker.emplace(first_.Name());
          maker->Start("UPDATE pair SET v = v + 10 WHERE k = 2", {},
                       "SELECT v FROM pair WHERE k = 1 FOR UPDATE", {});
        }
        const bool second = session->Execute("UPDATE pair SET v = v + 1 WHERE k = 2").has_value();
        if (maker) {
          EXPECT_TRUE(maker->Finish()) << "the deadlock should have aborted the other side";
          EXPECT_FALSE(second);
          EXPECT_TRUE(session->Conflicted());
        }
        return second && transaction.Commit();
      });
      EXPECT_EQ(done, c.done);
    }
    EXPECT_EQ(runs, c.runs);
    const DbPoolCounts counts = pool.Counts();
    EXPECT_EQ(counts.retries, c.retries);
    EXPECT_EQ(counts.errors, c.errors);
    EXPECT_EQ(first_.Query("SELECT GROUP_CONCAT(v ORDER BY k) FROM pair"),
              (std::vector<DbRow>{{c.pair}}));
    // A conflict leaves the session sound, rolled back by the server: it is lent again.
    EXPECT_EQ(Single(QueryOnce(pool, first_.Name(), "SELECT CONNECTION_ID()")) == id,
              c.errors == 0);
  }
}

// A private server of the test's own, so that stopping it disturbs no other test.
class DbPoolRestartTest : public ::testing::Test {
 protected:
  DbPoolRestartTest() : script_(testing::SourceDir() + "/scripts/mariadb-private") {}
  ~DbPoolRestartTest() override {
    if (started_) Server("stop");
  }

  bool Server(const std::string& command, const std::vector<std::string>& options = {}) {
    std::string out;
    std::string err;
    std::vector<std::string> arguments = {command, ServerDir()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const int status = testing::RunToEnd(script_, arguments, dir_.Path(), &out, &err, 180000);
    EXPECT_EQ(status, 0) << "mariadb-private " << command << ":\n" << out << err;
    return status == 0;
  }

  std::string ServerDir() const { return dir_.File("db"); }
  std::string ServerFile(const std::string& name) const {
    std::string text = testing::ReadFile(ServerDir() + "/" + name);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  testing::TempDir dir_;
  const std::string script_;
  bool started_ = false;
};

TEST_F(DbPoolRestartTest, HealsAfterTheServerRestarts) {
  started_ = true;  // a start that failed half-way is stopped too
  ASSERT_TRUE(Server("start"));
  DatabaseConfig config;
  config.host = "127.0.0.1";
  config.port = std::stoi(ServerFile("port"));
  config.user = "root";
  config.password = ServerFile("password");
  config.pool_size = 2;
  config.wait_timeout_ms = 5000;
  const std::string socket = ServerFile("socket");

  DbPool pool(config);
  std::optional<PooledSession> lent = pool.Acquire("competition");
  ASSERT_TRUE(lent.has_value());
  ASSERT_EQ(Single(QueryOnce(pool, "competition", "SELECT DATABASE()")), "competition");
  ASSERT_EQ(pool.Counts().idle, 1);

  ASSERT_TRUE(Server("stop"));
  ASSERT_TRUE(Server("start"));
  EXPECT_EQ(std::stoi(ServerFile("port")), config.port) << "the same address again";
  EXPECT_EQ(ServerFile("socket"), socket);

  // The kept session died with the old server; the request still succeeds.
  EXPECT_EQ(QueryOnce(pool, "competition", "SELECT DATABASE()"),
            (std::vector<DbRow>{{"competition"}}));
  EXPECT_EQ(pool.Counts().errors, 0u);
  // The lent one cannot be saved: its statement fails, and it is not kept.
  EXPECT_FALSE(lent->Query("SELECT 1").has_value());
  lent.reset();
  DbPoolCounts counts = pool.Counts();
  EXPECT_EQ(counts.errors, 1u);
  EXPECT_EQ(counts.idle, 1);

  // While the server is down requests fail at once, and their slots come back.
  ASSERT_TRUE(Server("stop"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(QueryOnce(pool, "competition", "SELECT 1").has_value());
  }
  counts = pool.Counts();
  EXPECT_EQ(counts.idle, 0);
  EXPECT_EQ(counts.errors, 4u);
  EXPECT_EQ(counts.waits, 0u);

  ASSERT_TRUE(Server("start"));
  std::optional<PooledSession> a = pool.Acquire("competition");
  std::optional<PooledSession> b = pool.Acquire("competition");
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->Query("SELECT 1"), (std::vector<DbRow>{{"1"}}));
  EXPECT_EQ(b->Query("SELECT 1"), (std::vector<DbRow>{{"1"}}));
  counts = pool.Counts();
  EXPECT_EQ(counts.errors, 4u);
  EXPECT_EQ(counts.waits, 0u);
  EXPECT_EQ(counts.timeouts, 0u);
}

// Two nodes, as database.hosts lists them: this test's own server first, the shared one
// second. The own server's root has the shared server's password, so that one
// configuration reaches both.
TEST_F(DbPoolRestartTest, SessionsMoveOnToTheNextNodeWhenOneStopsServing) {
  const DatabaseConfig shared = TestDatabaseConfig();
  started_ = true;
  ASSERT_TRUE(Server("start", {"--password", shared.password}));
  const int own_port = std::stoi(ServerFile("port"));
  DatabaseConfig config = shared;
  config.host = "192.0.2.1";  // unroutable: only the nodes may be used
  config.port = 1;
  config.nodes = {{"127.0.0.1", own_port}, {"127.0.0.1", shared.port}};
  config.pool_size = 2;
  config.wait_timeout_ms = 5000;
  DatabaseConfig own_only = config;
  own_only.nodes.resize(1);
  const auto port_of = [](DbSession& session) {
    const std::optional<std::vector<DbRow>> rows = session.Query("SELECT @@port");
    return rows && rows->size() == 1 ? ColumnText(rows->front(), 0) : "<no value>";
  };

  // A node that takes connections but refuses statements, as a cluster node without
  // quorum does: an account allowed one statement an hour there, and none left.
  {
    const std::string account = "'spent'@'127.0.0.1'";
    std::optional<DbSession> own_admin = DbSession::Open(own_only, "");
    ASSERT_TRUE(own_admin.has_value());
    ASSERT_TRUE(own_admin->Execute("CREATE USER " + account + " IDENTIFIED BY 'pw' "
                                   "WITH MAX_QUERIES_PER_HOUR 1"));
    ASSERT_TRUE(testing::OpenTestSession("").Execute("CREATE USER IF NOT EXISTS " + account +
                                                     " IDENTIFIED BY 'pw'"));
    DatabaseConfig spent = config;
    spent.user = "spent";
    spent.password = "pw";
    DatabaseConfig spent_own_only = own_only;
    spent_own_only.user = "spent";
    spent_own_only.password = "pw";

    EXPECT_TRUE(DbSession::Open(spent_own_only, "").has_value()) << "its one statement";
    std::string error = "stale";
    std::optional<DbSession> moved = DbSession::Open(spent, "", &error);
    ASSERT_TRUE(moved.has_value()) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(port_of(*moved), std::to_string(shared.port));
    EXPECT_FALSE(DbSession::Open(spent_own_only, "", &error).has_value());
    EXPECT_TRUE(error.starts_with("no database node answered: 127.0.0.1:" +
                                  std::to_string(own_port) + ": "))
        << error;
    EXPECT_NE(error.find("max_queries_per_hour"), std::string::npos) << error;
    testing::OpenTestSession("").Execute("DROP USER " + account);
  }

  // A node lost while the pool has sessions on it.
  DbPool pool(config);
  std::optional<PooledSession> lent = pool.Acquire("competition");
  ASSERT_TRUE(lent.has_value());
  EXPECT_EQ(Single(lent->Query("SELECT @@port")), std::to_string(own_port));
  EXPECT_EQ(Single(QueryOnce(pool, "competition", "SELECT @@port")), std::to_string(own_port));
  ASSERT_EQ(pool.Counts().idle, 1);

  ASSERT_TRUE(Server("stop"));
  // The kept session on the lost node is not lent: the request goes to the next node.
  EXPECT_EQ(Single(QueryOnce(pool, "competition", "SELECT @@port")), std::to_string(shared.port));
  // The lent one fails its next statement and is closed, not kept.
  EXPECT_FALSE(lent->Query("SELECT 1").has_value());
  lent.reset();
  std::optional<PooledSession> a = pool.Acquire("competition");
  std::optional<PooledSession> b = pool.Acquire("competition");
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(Single(a->Query("SELECT @@port")), std::to_string(shared.port));
  EXPECT_EQ(Single(b->Query("SELECT @@port")), std::to_string(shared.port));
  const DbPoolCounts counts = pool.Counts();
  EXPECT_EQ(counts.errors, 1u) << "only the statement on the lost node failed";
  EXPECT_EQ(counts.timeouts, 0u);
}

}  // namespace
}  // namespace ludora

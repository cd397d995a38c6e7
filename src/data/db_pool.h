// DbPool: a bounded pool of MariaDB sessions shared by every worker. A handler borrows a
// session for the statements of one request and gives it back when its PooledSession
// goes out of scope, so connecting and authenticating happen once per session, not once
// per request.
//
// At most `database.pool_size` sessions exist at once; a borrower that finds none free
// waits up to `database.wait_timeout_ms`, then goes without. A session on which any
// statement failed is closed when it comes back, never lent again (so after a cluster
// node is lost, the next sessions are opened on the nodes that still answer), except
// after a write conflict, which the server ends cleanly by rolling back; a kept session
// that the server has closed meanwhile (a restart) is noticed before it is lent, so the
// pool heals by itself once the database is back.
//
// DbPool owns the kept sessions; a PooledSession owns the session it lends until it is
// destroyed, and must not outlive its pool. DbPool is thread-safe. A PooledSession
// belongs to one thread at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "data/db_session.h"
#include "log/failure_log.h"

namespace ludora {

class DbPool;

class PooledSession {
 public:
  PooledSession(PooledSession&& other) noexcept;
  PooledSession& operator=(PooledSession&&) = delete;
  PooledSession(const PooledSession&) = delete;
  PooledSession& operator=(const PooledSession&) = delete;
  // Gives the session back to its pool, or closes it when a statement failed on it.
  ~PooledSession();

  // As DbSession::Query and DbSession::Execute. A failure marks the session broken.
  std::optional<std::vector<DbRow>> Query(std::string_view statement,
                                          const std::vector<std::string>& params = {});
  std::optional<unsigned long long> Execute(std::string_view statement,
                                            const std::vector<std::string>& params = {});
  // As DbSession::QueryEach; a failure marks the session broken.
  std::optional<uint64_t> QueryEach(std::string_view statement,
                                    const std::vector<std::string>& params,
                                    const std::function<bool(const DbRow&)>& each_row);

  // As DbSession's; use them through DbTransaction. A failure marks the session broken.
  bool Begin();
  bool Commit();
  bool Rollback();

  // True when the server aborted the transaction begun last for a write conflict (and
  // rolled it back): another transaction, on this server or on another node of a
  // cluster, changed the same rows first.
  bool Conflicted() const { return conflicted_; }

  // True when the last statement failed because the connection to the server was lost
  // or the server stopped serving (gone away, killed, a cluster node out of its primary
  // component): what was sent may or may not have been done, and a new session, on the
  // next node of a cluster, can tell.
  bool LostServer() const { return lost_server_; }

  // Called after run number runs of a transaction on this session: true when the server
  // aborted that transaction for a write conflict and it should run once more (the retry
  // is counted), after a short random pause from the third run on; false otherwise. A
  // conflict that persists through runs_at_most runs is reported as a database failure.
  // Use it through RetryOnConflict.
  bool RetryAfterConflict(int runs, int runs_at_most = 2);

 private:
  friend class DbPool;
  PooledSession(DbPool& pool, std::unique_ptr<DbSession> session);
  // Marks the session broken and reports what failed to the operator. A write conflict
  // inside a transaction leaves the session sound, rolled back by the server, and is the
  // caller's to handle; outside one it is only reported.
  void Failed();

  DbPool* pool_;
  std::unique_ptr<DbSession> session_;
  bool broken_ = false;
  bool in_transaction_ = false;
  bool conflicted_ = false;  // the transaction begun last ended in a write conflict
  bool lost_server_ = false;  // the last failure was the connection's or the server's
};

// One transaction on a borrowed session: begun by the constructor, rolled back by the
// destructor unless Commit ran first. Lives on the stack of the thread that owns the
// session, and must not outlive it.
class DbTransaction {
 public:
  explicit DbTransaction(PooledSession& session) : session_(session), open_(session.Begin()) {}
  ~DbTransaction() {
    if (open_) session_.Rollback();
  }
  DbTransaction(const DbTransaction&) = delete;
  DbTransaction& operator=(const DbTransaction&) = delete;

  // False when the transaction could not be begun.
  bool Began() const { return open_; }
  // True when everything since the start took effect.
  bool Commit() {
    if (!open_) return false;
    open_ = false;
    return session_.Commit();
  }

 private:
  PooledSession& session_;
  bool open_;
};

// Runs attempt, one whole transaction on session (it begins and commits a DbTransaction
// of its own and returns how that went), and when the server aborted that transaction
// for a write conflict, runs it once more, whole: on a multi-primary cluster two nodes
// may take conflicting writes at once, and the one certified second is aborted although
// nothing is wrong with it. Any other failure is not retried. Returns what the last run
// returned. A transaction that writes a row every node writes at once (a hot row, such as
// a group's count of places) may conflict again and again: it allows more runs, each
// after a pause that grows and spreads the contenders apart.
template <typename Attempt>
auto RetryOnConflict(PooledSession& session, Attempt attempt, int runs_at_most = 2)
    -> decltype(attempt()) {
  for (int runs = 1;; ++runs) {
    auto result = attempt();
    if (!session.RetryAfterConflict(runs, runs_at_most)) return result;
  }
}

// What the pool holds right now, and what it has seen since it was made.
struct DbPoolCounts {
  int in_use = 0;
  int idle = 0;
  uint64_t waits = 0;     // borrowers that had to wait for a free session
  uint64_t timeouts = 0;  // borrowers that gave up waiting
  uint64_t errors = 0;    // failed connections and failed statements
  uint64_t retries = 0;   // transactions run again after a write conflict
  int size = 0;           // sessions kept open at most (database.pool_size)
};

class DbPool {
 public:
  explicit DbPool(const DatabaseConfig& config);
  ~DbPool();  // closes the idle sessions; every PooledSession must be gone by then
  DbPool(const DbPool&) = delete;
  DbPool& operator=(const DbPool&) = delete;

  // A session on database, connected when none is kept. Nothing when no session is free
  // within the wait, or the connection fails.
  std::optional<PooledSession> Acquire(const std::string& database);
  // The same, waiting at most most_wait (and never beyond database.wait_timeout_ms): for
  // a caller with a deadline of its own.
  std::optional<PooledSession> Acquire(const std::string& database,
                                       std::chrono::milliseconds most_wait);

  // Whether the database answers, for a health check: through a session of the pool when
  // one is free at once; when every session is lent out, through a connection of its
  // own, outside the pool's count, opened and closed here. It never waits for a session
  // to come back: a busy pool is no sick database, and a health check must not queue
  // behind the work that keeps the sessions busy.
  bool Answers();

  DbPoolCounts Counts() const;

 private:
  friend class PooledSession;
  void Return(std::unique_ptr<DbSession> session, bool broken);
  void CountRetry();
  // Takes a kept session on database (or, failing that and when other_database is set,
  // on any database) off the idle list; null when there is none. Called with mutex_ held.
  std::unique_ptr<DbSession> TakeIdle(const std::string& database, bool other_database);
  // Connects a new session on database in a slot already counted in open_. Called
  // without mutex_; on failure the slot is given back.
  std::optional<PooledSession> Connect(const std::string& database);

  const DatabaseConfig config_;
  mutable std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<DbSession>> idle_;  // most recently returned last
  int open_ = 0;  // sessions lent out, kept idle, being checked or being connected
  int in_use_ = 0;
  uint64_t waits_ = 0;
  uint64_t timeouts_ = 0;
  uint64_t errors_ = 0;
  uint64_t retries_ = 0;
};

// Borrows a session on database, runs one Query and gives the session back. A query whose
// server went away runs once more on a new session: it must only read.
std::optional<std::vector<DbRow>> QueryOnce(DbPool& pool, const std::string& database,
                                            std::string_view statement,
                                            const std::vector<std::string>& params = {});

}  // namespace ludora

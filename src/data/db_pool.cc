// The session pool. Connecting, checking a kept session and switching its database all
// happen outside the lock, so a slow or unreachable server delays only the borrower that
// talks to it, never the others that borrow or return sessions.
#include "data/db_pool.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <random>
#include <thread>
#include <utility>

namespace ludora {

PooledSession::PooledSession(DbPool& pool, std::unique_ptr<DbSession> session)
    : pool_(&pool), session_(std::move(session)) {}

PooledSession::PooledSession(PooledSession&& other) noexcept
    : pool_(other.pool_),
      session_(std::move(other.session_)),
      broken_(other.broken_),
      in_transaction_(other.in_transaction_),
      conflicted_(other.conflicted_),
      lost_server_(other.lost_server_) {}

PooledSession::~PooledSession() {
  if (session_) pool_->Return(std::move(session_), broken_);
}

void PooledSession::Failed() {
  // CR_SERVER_GONE_ERROR, CR_SERVER_LOST, ER_CONNECTION_KILLED, and a Galera node that
  // left its primary component (ER_UNKNOWN_COM_ERROR: "WSREP has not yet prepared node").
  const unsigned int number = session_->LastErrorNumber();
  lost_server_ = number == 2006 || number == 2013 || number == 1927 || number == 1047;
  if (number == kWriteConflict) {
    if (in_transaction_) {
      conflicted_ = true;
      return;
    }
  } else {
    broken_ = true;
  }
  ReportFailure(kDatabaseFailure, "语句：",
                StatementFailureMessage(session_->LastErrorNumber(), session_->LastError()));
}

bool PooledSession::RetryAfterConflict(int runs, int runs_at_most) {
  const bool conflicted = conflicted_;
  conflicted_ = false;
  if (!conflicted) return false;
  if (runs >= runs_at_most) {
    ReportFailure(kDatabaseFailure, "事务：",
                  StatementFailureMessage(session_->LastErrorNumber(),
                                          "write conflict again after a retry: " +
                                              session_->LastError()));
    return false;
  }
  pool_->CountRetry();
  if (runs >= 2) {
    // Up to 2, 4, 8 ... 64 ms, at random: contenders that collided come back apart.
    thread_local std::minstd_rand random(std::random_device{}());
    const int ceiling_ms = 1 << std::min(runs, 6);
    std::this_thread::sleep_for(
        std::chrono::microseconds(random() % (static_cast<unsigned>(ceiling_ms) * 1000)));
  }
  return true;
}

std::optional<std::vector<DbRow>> PooledSession::Query(std::string_view statement,
                                                       const std::vector<std::string>& params) {
  std::optional<std::vector<DbRow>> rows = session_->Query(statement, params);
  if (!rows) Failed();
  return rows;
}

std::optional<uint64_t> PooledSession::QueryEach(
    std::string_view statement, const std::vector<std::string>& params,
    const std::function<bool(const DbRow&)>& each_row) {
  std::optional<uint64_t> handed = session_->QueryEach(statement, params, each_row);
  if (!handed) Failed();
  return handed;
}

bool PooledSession::Begin() {
  conflicted_ = false;
  const bool done = session_->Begin();
  if (!done) Failed();
  in_transaction_ = done;
  return done;
}

// A session whose transaction did not end cleanly is never lent again: it might still
// hold the transaction's locks or its autocommit switched off. A commit refused for a
// write conflict did end cleanly: the server rolled the transaction back.
bool PooledSession::Commit() {
  const bool done = session_->Commit();
  if (!done) Failed();
  in_transaction_ = false;
  return done;
}

bool PooledSession::Rollback() {
  const bool done = session_->Rollback();
  in_transaction_ = false;
  if (!done) Failed();
  return done;
}

std::optional<unsigned long long> PooledSession::Execute(std::string_view statement,
                                                         const std::vector<std::string>& params) {
  std::optional<unsigned long long> changed = session_->Execute(statement, params);
  if (!changed) Failed();
  return changed;
}

DbPool::DbPool(const DatabaseConfig& config) : config_(config) {}

DbPool::~DbPool() = default;

std::unique_ptr<DbSession> DbPool::TakeIdle(const std::string& database, bool other_database) {
  // The most recently returned session on the same database first: its statements are
  // prepared and its connection is the least likely to have been dropped.
  for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
    if ((*it)->Database() == database) {
      std::unique_ptr<DbSession> session = std::move(*it);
      idle_.erase(std::next(it).base());
      return session;
    }
  }
  if (!other_database || idle_.empty()) return nullptr;
  std::unique_ptr<DbSession> session = std::move(idle_.back());
  idle_.pop_back();
  return session;
}

bool DbPool::Answers() {
  bool busy = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    busy = idle_.empty() && open_ >= config_.pool_size;
  }
  if (!busy) return Acquire("").has_value();
  std::optional<DbSession> probe = DbSession::Open(config_, "");
  return probe && probe->Query("SELECT 1").has_value();
}

std::optional<PooledSession> DbPool::Acquire(const std::string& database) {
  return Acquire(database, std::chrono::milliseconds(config_.wait_timeout_ms));
}

std::optional<PooledSession> DbPool::Acquire(const std::string& database,
                                             std::chrono::milliseconds most_wait) {
  const std::chrono::milliseconds wait =
      std::min(most_wait, std::chrono::milliseconds(config_.wait_timeout_ms));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock<std::mutex> hold(mutex_);
  bool waited = false;
  for (;;) {
    // A switch of database throws away the prepared statements, so it is made only when
    // no new session may be opened.
    if (std::unique_ptr<DbSession> kept =
            TakeIdle(database, /*other_database=*/open_ >= config_.pool_size)) {
      // The kept session holds on to its slot meanwhile. Checking it and switching its
      // database talk to the socket and the server, which must not stall the others.
      hold.unlock();
      const bool alive = kept->LooksAlive();
      if (alive && kept->SelectDatabase(database)) {
        hold.lock();
        ++in_use_;
        return PooledSession(*this, std::move(kept));
      }
      kept.reset();  // one the server dropped, or one that could not switch
      if (alive) {
        // A live session refused the database: a new connection in the same slot gives
        // the answer, instead of every kept session being tried and closed in turn.
        return Connect(database);
      }
      hold.lock();
      --open_;
      returned_.notify_one();  // in case a kept session is taken instead of this slot
      continue;
    }
    if (open_ < config_.pool_size) break;
    if (!waited) {
      waited = true;
      ++waits_;
    }
    if (returned_.wait_until(hold, deadline) == std::cv_status::timeout &&
        idle_.empty() && open_ >= config_.pool_size) {
      ++timeouts_;
      hold.unlock();
      ReportFailure(kDatabaseFailure, "连接池：",
                    "no free session within " + std::to_string(wait.count()) +
                        " ms (all " + std::to_string(config_.pool_size) + " in use)");
      return std::nullopt;
    }
  }

  ++open_;
  hold.unlock();
  return Connect(database);
}

std::optional<PooledSession> DbPool::Connect(const std::string& database) {
  std::string error;
  std::optional<DbSession> opened = DbSession::Open(config_, database, &error);
  if (!opened) ReportFailure(kDatabaseFailure, "连接：", error);
  std::lock_guard<std::mutex> hold(mutex_);
  if (!opened) {
    --open_;
    ++errors_;
    returned_.notify_one();  // the slot it held is free again
    return std::nullopt;
  }
  ++in_use_;
  return PooledSession(*this, std::make_unique<DbSession>(std::move(*opened)));
}

void DbPool::Return(std::unique_ptr<DbSession> session, bool broken) {
  std::unique_lock<std::mutex> hold(mutex_);
  --in_use_;
  if (broken) {
    --open_;
    ++errors_;
    hold.unlock();
    session.reset();  // closing talks to the server: not under the lock
    hold.lock();
  } else {
    idle_.push_back(std::move(session));
  }
  returned_.notify_one();
}

void DbPool::CountRetry() {
  std::lock_guard<std::mutex> hold(mutex_);
  ++retries_;
}

DbPoolCounts DbPool::Counts() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return {in_use_,          static_cast<int>(idle_.size()), waits_, timeouts_, errors_, retries_,
          config_.pool_size};
}

std::optional<std::vector<DbRow>> QueryOnce(DbPool& pool, const std::string& database,
                                            std::string_view statement,
                                            const std::vector<std::string>& params) {
  // A read changes nothing, so one whose server went away is asked again, once, of the
  // next session (on a cluster, the next node that answers).
  for (int run = 1;; ++run) {
    std::optional<PooledSession> session = pool.Acquire(database);
    if (!session) return std::nullopt;
    std::optional<std::vector<DbRow>> rows = session->Query(statement, params);
    if (rows || run == 2 || !session->LostServer()) return rows;
  }
}

}  // namespace ludora

// A genuine InnoDB deadlock against a transaction under test, so that a test sees the
// server's own write-conflict error (1213) where a multi-primary cluster would give it,
// rather than an imitation of it.
//
// The maker runs its own transaction on the private MariaDB. Start takes what `hold`
// locks, and makes the transaction heavy (it adds many rows to a table of its own), so
// that InnoDB, choosing which transaction of a deadlock to abort, aborts the other one.
// Its thread then waits until a transaction waits for a lock the maker holds, runs `take`,
// which must wait for a lock that transaction holds, and rolls back once `take` has its
// answer: the transaction under test was aborted and the maker's locks are free again.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "data/db_session.h"
#include "support/test_database.h"

namespace ludora::testing {

class DeadlockMaker {
 public:
  // The maker's statements run in database.
  explicit DeadlockMaker(const std::string& database);
  ~DeadlockMaker();  // Finish
  DeadlockMaker(const DeadlockMaker&) = delete;
  DeadlockMaker& operator=(const DeadlockMaker&) = delete;

  // Begins the heavy transaction and runs hold in it before returning; then, on the
  // maker's thread, runs take once another transaction waits for a lock. A failure
  // fails the current test.
  void Start(const std::string& hold, const std::vector<std::string>& hold_params,
             const std::string& take, const std::vector<std::string>& take_params);
  // Waits for the thread to end; true when take succeeded, that is, when the deadlock
  // was ended by aborting the other transaction.
  bool Finish();

 private:
  ScratchDatabase ballast_;  // holds the rows that make the transaction heavy
  DbSession session_;
  std::thread thread_;
  bool took_ = false;
};

}  // namespace ludora::testing

// The private MariaDB the database tests run against, started by scripts/mariadb-private
// and found through LUDORA_TEST_MARIADB_DIR (its files port, socket, password and the
// server account's), and scratch databases that give a test tables no other test touches.
// Tests run in parallel processes against one server: never rely on the shared tables
// being empty, and never delete rows of theirs that the test did not add.
//
// Two accounts: root, for what a test sets up and checks, and the server account, which
// has exactly the grants of the packaged service (db/grants.sql). Whatever runs the
// server's own code against the shared databases (a server under test, the program, a
// pool of the server's) connects as the server account, so that a statement the grants
// do not allow fails the test. The server account has no rights on scratch databases.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "data/db_session.h"

namespace ludora::testing {

// root over TCP to 127.0.0.1 on the private server's port, with its password. Throws
// std::runtime_error, naming what is missing, when the server's files cannot be read.
DatabaseConfig TestDatabaseConfig();

// The same account over the private server's Unix socket.
DatabaseConfig TestDatabaseSocketConfig();

// The server account over TCP to 127.0.0.1: what a server under test connects as. Throws
// as TestDatabaseConfig does.
DatabaseConfig ServerDatabaseConfig();

// A session as root on database ("" for none). Throws std::runtime_error when it cannot
// be opened.
DbSession OpenTestSession(const std::string& database);

// A text no other test, test process or earlier run produces: for names and ids of rows a
// test adds to shared tables. Letters, digits and "_" only.
std::string UniqueSuffix();

// A database of its own for one test, holding every table of db/schema.sql, empty and
// with the same columns and keys, and the servers' grants of db/grants.sql on them. The
// destructor drops it.
class ScratchDatabase {
 public:
  // Throws std::runtime_error when the database cannot be made.
  ScratchDatabase();
  ~ScratchDatabase();
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  const std::string& Name() const { return name_; }

  // Runs a setup statement as root inside this database, its "?" bound to params. A
  // failure fails the current test, naming the statement.
  void Execute(std::string_view statement, const std::vector<std::string>& params = {});

  // Runs a query as root inside this database; a failure fails the current test and
  // gives no rows.
  std::vector<DbRow> Query(std::string_view statement,
                           const std::vector<std::string>& params = {});

 private:
  std::string name_;
  std::vector<std::string> revokes_;  // the server grants given on its tables, taken back
  std::optional<DbSession> session_;
};

}  // namespace ludora::testing

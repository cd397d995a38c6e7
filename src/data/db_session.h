// A connection to the MariaDB/MySQL server for the length of one handler run. Every value
// travels as a bound parameter of a prepared statement, so no value can change what a
// statement does, and every column comes back as text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"

struct st_mysql;

namespace ludora {

// One row of a result: the column texts in the table's column order (UTF-8), nothing for
// an SQL NULL.
using DbRow = std::vector<std::optional<std::string>>;

// Initialises the client library; true when it is ready. Call once per program before
// two threads can open sessions (Open calls it too); calling it again does nothing more.
bool InitDatabaseLibrary();

class DbSession {
 public:
  // Connects to database ("" for none) with config: over config.socket when it is set,
  // else over TCP to config.host:config.port. The session speaks utf8mb4, and connecting,
  // reading and writing each give up after a few seconds, so a stalled server never
  // holds the caller for ever. Returns nothing when the connection fails.
  static std::optional<DbSession> Open(const DatabaseConfig& config,
                                       const std::string& database);

  // Runs one statement with its "?" placeholders bound, in order, to params; the values
  // are passed through exactly, quotes, backslashes and NUL bytes included. Returns all
  // rows in the server's order, every column as text (numbers and dates in their usual
  // text form), an empty vector for a statement that yields no rows; nothing when the
  // statement fails or the number of params does not match. The session stays usable
  // after a failed statement.
  std::optional<std::vector<DbRow>> Query(std::string_view statement,
                                          const std::vector<std::string>& params = {});

  // Runs one statement that yields no rows (INSERT, UPDATE, DELETE, ...) as Query does
  // and returns the number of rows it inserted, changed or deleted; nothing when it
  // fails or yields rows.
  std::optional<unsigned long long> Execute(std::string_view statement,
                                            const std::vector<std::string>& params = {});

  DbSession(DbSession&&) noexcept = default;
  DbSession& operator=(DbSession&&) noexcept = default;
  ~DbSession() = default;  // closes the connection

 private:
  struct Closer {
    void operator()(st_mysql* mysql) const;
  };
  using Connection = std::unique_ptr<st_mysql, Closer>;

  explicit DbSession(Connection connection);

  Connection connection_;
};

// The text of column i of row: "" for NULL and for a column the row does not have.
std::string ColumnText(const DbRow& row, size_t i);

// Opens a session on database, runs one Query and closes the session again before
// returning, so no connection outlives the statement. Nothing when the connection or
// the statement fails.
std::optional<std::vector<DbRow>> QueryOnce(const DatabaseConfig& config,
                                            const std::string& database,
                                            std::string_view statement,
                                            const std::vector<std::string>& params = {});

}  // namespace ludora

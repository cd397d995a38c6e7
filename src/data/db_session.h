// A connection to the MariaDB/MySQL server, lent to one handler run at a time. Every value
// travels as a bound parameter of a prepared statement, so no value can change what a
// statement does, and every column comes back as text.
//
// A DbSession owns its connection and the statements it prepared on it, and keeps them
// prepared for the next run of the same text. It is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/config.h"

struct st_mysql;
struct st_mysql_stmt;

namespace ludora {

// One row of a result: the column texts in the table's column order (UTF-8), nothing for
// an SQL NULL.
using DbRow = std::vector<std::optional<std::string>>;

// Initialises the client library; true when it is ready. Call once per program before
// two threads can open sessions (Open calls it too); calling it again does nothing more.
bool InitDatabaseLibrary();

// The error of a transaction aborted in favour of another one (ER_LOCK_DEADLOCK): a
// deadlock, or on a multi-primary cluster a write that another node certified first. The
// server has rolled the transaction back; run again, whole, it may well succeed.
inline constexpr unsigned int kWriteConflict = 1213;

class DbSession {
 public:
  // Connects to database ("" for none) with config: to the first of config.nodes, in
  // order, that accepts the connection and answers a statement (a cluster node without
  // quorum accepts connections but refuses statements); without nodes, over
  // config.socket when it is set, else over TCP to config.host:config.port. The session
  // speaks utf8mb4, and connecting, reading and writing each give up after a few
  // seconds, so a stalled server never holds the caller for ever, and a dead node delays
  // the next one little. Returns nothing when the connection fails. On failure *error
  // (when given) gets the client library's message; when every node failed, each node
  // with its own message.
  static std::optional<DbSession> Open(const DatabaseConfig& config,
                                       const std::string& database,
                                       std::string* error = nullptr);

  // Runs one statement with its "?" placeholders bound, in order, to params; the values
  // are passed through exactly, quotes, backslashes and NUL bytes included. Returns all
  // rows in the server's order, every column as text (numbers and dates in their usual
  // text form), an empty vector for a statement that yields no rows; nothing when the
  // statement fails or the number of params does not match. The session stays usable
  // after a failed statement.
  std::optional<std::vector<DbRow>> Query(std::string_view statement,
                                          const std::vector<std::string>& params = {});

  // Runs one statement as Query does, but hands each row to each_row as the server sends
  // it, keeping none, so that memory does not grow with the rows of a long result (an
  // export of every enrollment of an event). each_row returning false stops the rows
  // there; what is left of the result is read and dropped. The session runs nothing else
  // until this returns, and the server waits to send rows while each_row works, so
  // each_row should not wait long (the server gives up on a reader after its
  // net_write_timeout). Returns how many rows were handed; nothing when the statement
  // fails or the connection breaks on the way (each_row may have seen some rows then).
  std::optional<uint64_t> QueryEach(std::string_view statement,
                                    const std::vector<std::string>& params,
                                    const std::function<bool(const DbRow&)>& each_row);

  // Runs one statement that yields no rows (INSERT, UPDATE, DELETE, ...) as Query does
  // and returns the number of rows it inserted, changed or deleted; nothing when it
  // fails or yields rows.
  std::optional<unsigned long long> Execute(std::string_view statement,
                                            const std::vector<std::string>& params = {});

  // A transaction: Begin turns autocommit off, so the statements that follow take effect
  // together at Commit or not at all at Rollback; both turn autocommit back on. Each is
  // false when the server refuses (a failed Commit has changed nothing).
  bool Begin();
  bool Commit();
  bool Rollback();

  // The client library's message for the last failed statement or transaction step.
  const std::string& LastError() const { return last_error_; }
  // The server's error number for it (kWriteConflict, ...); 0 before any failure and for
  // a failure the server did not number.
  unsigned int LastErrorNumber() const { return last_error_number_; }

  // The database the session works in ("" for none).
  const std::string& Database() const { return database_; }
  // Makes database the session's database; false when the server refuses.
  bool SelectDatabase(const std::string& database);

  // False when the server has closed the connection or sent something unasked (it says
  // goodbye before a shutdown), as seen without a round trip; such a session is dead.
  bool LooksAlive() const;

  DbSession(DbSession&&) noexcept = default;
  // Closes this session's statements and connection, then takes over other's.
  DbSession& operator=(DbSession&& other) noexcept;
  ~DbSession();  // closes the statements, then the connection

 private:
  struct Closer {
    void operator()(st_mysql* mysql) const;
  };
  struct StatementCloser {
    void operator()(st_mysql_stmt* statement) const;
  };
  using Connection = std::unique_ptr<st_mysql, Closer>;
  using Statement = std::unique_ptr<st_mysql_stmt, StatementCloser>;
  struct KeptStatement {
    Statement statement;
    uint64_t last_run = 0;     // when it last ran, in runs of this session
    size_t parameters = 0;     // its markers, each holding a bind slot until it is closed
  };

  // Statement texts can be built from a request (a batch of values gives a text per batch
  // size), and the server allows only so many prepared statements in all: beyond this
  // many, the one unused longest is closed.
  static constexpr size_t kMaxKeptStatements = 64;
  // A batch's statement holds memory by its parameters, here and on the server: kept
  // statements hold at most this many in all, so a session that has seen many batch
  // sizes does not keep one large statement of each. The one unused longest goes first.
  static constexpr size_t kMaxKeptParameters = 1024;

  DbSession(Connection connection, std::string database);
  // A connection to node (nullptr: to config's socket or host and port) on database; null
  // with *error set when it fails.
  static Connection ConnectTo(const DatabaseConfig& config, const DatabaseNode* node,
                              const std::string& database, std::string* error);
  // The executed statement, prepared once per session and kept for the next run; null
  // when any step fails.
  st_mysql_stmt* Run(std::string_view text, const std::vector<std::string>& params);
  // Closes kept statements, the one unused longest first, until one more holding
  // parameters fits within the limits (or none is left).
  void MakeRoomFor(size_t parameters);
  // Closes the kept statement of text, if there is one.
  void Forget(const std::string& text);

  // Keeps the message of what just failed: of statement when given, else of the session.
  void NoteError(st_mysql_stmt* statement);

  Connection connection_;
  std::string database_;
  std::string last_error_;
  unsigned int last_error_number_ = 0;
  // Prepared statements by their text. Declared after the connection so they are
  // closed first.
  std::unordered_map<std::string, KeptStatement> statements_;
  size_t kept_parameters_ = 0;  // the statements' parameters, summed
  uint64_t runs_ = 0;
};

// The text of column i of row: "" for NULL and for a column the row does not have.
std::string ColumnText(const DbRow& row, size_t i);

}  // namespace ludora

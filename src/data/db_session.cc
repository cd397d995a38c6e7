// Database sessions over MariaDB Connector/C: connecting with time limits, running
// prepared statements with bound parameters, and reading every result column as text.
#include "data/db_session.h"

#include <mysql.h>
#include <mysqld_error.h>
#include <poll.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <utility>

namespace ludora {
namespace {

static_assert(kWriteConflict == ER_LOCK_DEADLOCK);

// A server on the local network connects within a fraction of this; kept short because a
// dead cluster node costs every new session this much before the next node is tried.
constexpr unsigned int kConnectTimeoutS = 3;
// Long enough for the small statements the handlers run, short enough that a server that
// stops answering frees its worker soon.
constexpr unsigned int kReadTimeoutS = 10;
constexpr unsigned int kWriteTimeoutS = 10;

// Most column values fit in this; a longer one is fetched again at its full length.
constexpr size_t kColumnBufferSize = 256;

// Where the library puts one column of the current row.
struct ColumnBuffer {
  std::vector<char> data = std::vector<char>(kColumnBufferSize);
  unsigned long length = 0;  // the value's whole length, even when it did not fit
  my_bool is_null = 0;
};

bool SetOptions(MYSQL* mysql, bool over_socket) {
  const unsigned int protocol = over_socket ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  return mysql_options(mysql, MYSQL_OPT_PROTOCOL, &protocol) == 0 &&
         mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &kConnectTimeoutS) == 0 &&
         mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &kReadTimeoutS) == 0 &&
         mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &kWriteTimeoutS) == 0 &&
         mysql_options(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4") == 0;
}

// Binds params as strings to the prepared statement and executes it.
bool ExecuteBound(MYSQL_STMT* statement, const std::vector<std::string>& params) {
  if (mysql_stmt_param_count(statement) != params.size()) return false;
  std::vector<unsigned long> lengths(params.size());
  std::vector<MYSQL_BIND> binds(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    lengths[i] = params[i].size();
    binds[i].buffer_type = MYSQL_TYPE_STRING;
    binds[i].buffer = const_cast<char*>(params[i].data());
    binds[i].buffer_length = lengths[i];
    binds[i].length = &lengths[i];
  }
  if (!params.empty() && mysql_stmt_bind_param(statement, binds.data()) != 0) return false;
  return mysql_stmt_execute(statement) == 0;
}

std::optional<std::string> FetchWholeColumn(MYSQL_STMT* statement, unsigned int column,
                                            unsigned long length) {
  std::string value(length, '\0');
  unsigned long fetched = 0;
  MYSQL_BIND bind{};
  bind.buffer_type = MYSQL_TYPE_STRING;
  bind.buffer = value.data();
  bind.buffer_length = length;
  bind.length = &fetched;
  if (mysql_stmt_fetch_column(statement, &bind, column, 0) != 0 || fetched != length) {
    return std::nullopt;
  }
  return value;
}

// The current row out of the column buffers, fetching again what did not fit.
std::optional<DbRow> ReadRow(MYSQL_STMT* statement, const std::vector<ColumnBuffer>& columns) {
  DbRow row;
  row.reserve(columns.size());
  for (unsigned int i = 0; i < columns.size(); ++i) {
    const ColumnBuffer& column = columns[i];
    if (column.is_null) {
      row.emplace_back();
    } else if (column.length <= column.data.size()) {
      row.emplace_back(std::string(column.data.data(), column.length));
    } else {
      std::optional<std::string> whole = FetchWholeColumn(statement, i, column.length);
      if (!whole) return std::nullopt;
      row.push_back(std::move(whole));
    }
  }
  return row;
}

// Binds the executed statement's result columns to columns, every one as text.
bool BindColumns(MYSQL_STMT* statement, std::vector<ColumnBuffer>& columns,
                 std::vector<MYSQL_BIND>& binds) {
  for (unsigned int i = 0; i < columns.size(); ++i) {
    binds[i].buffer_type = MYSQL_TYPE_STRING;
    binds[i].buffer = columns[i].data.data();
    binds[i].buffer_length = columns[i].data.size();
    binds[i].length = &columns[i].length;
    binds[i].is_null = &columns[i].is_null;
  }
  return mysql_stmt_bind_result(statement, binds.data()) == 0;
}

// Fetches the executed statement's rows one at a time, from its stored result or, without
// one, straight off the connection, and hands each to each_row until it returns false.
// The number of rows handed; nothing when a fetch fails.
template <typename EachRow>
std::optional<uint64_t> FetchEach(MYSQL_STMT* statement, unsigned int column_count,
                                  EachRow&& each_row) {
  std::vector<ColumnBuffer> columns(column_count);
  std::vector<MYSQL_BIND> binds(column_count);
  if (!BindColumns(statement, columns, binds)) return std::nullopt;
  uint64_t handed = 0;
  for (;;) {
    const int status = mysql_stmt_fetch(statement);
    if (status == MYSQL_NO_DATA) break;
    if (status != 0 && status != MYSQL_DATA_TRUNCATED) return std::nullopt;
    std::optional<DbRow> row = ReadRow(statement, columns);
    if (!row) return std::nullopt;
    ++handed;
    if (!each_row(std::move(*row))) break;
  }
  return handed;
}

// Reads the executed statement's whole result, every column as text.
std::optional<std::vector<DbRow>> FetchAll(MYSQL_STMT* statement) {
  const unsigned int column_count = mysql_stmt_field_count(statement);
  if (column_count == 0) return std::vector<DbRow>{};
  if (mysql_stmt_store_result(statement) != 0) return std::nullopt;
  std::vector<DbRow> rows;
  const std::optional<uint64_t> fetched = FetchEach(statement, column_count, [&](DbRow&& row) {
    rows.push_back(std::move(row));
    return true;
  });
  // The kept statement is run again later: its stored result must not linger until then.
  mysql_stmt_free_result(statement);
  if (!fetched) return std::nullopt;
  return rows;
}

// True when the server runs statements. A cluster node that has lost its quorum, or is
// still joining, takes connections and even answers "SELECT 1", but refuses every
// statement on a table (ER_UNKNOWN_COM_ERROR, "WSREP has not yet prepared node for
// application use"); its wsrep_ready status says so. A server outside any cluster
// (wsrep_on off) reports wsrep_ready OFF too, so that status counts only when wsrep is on.
bool AnswersStatements(MYSQL* mysql, std::string* error) {
  constexpr std::string_view kProbe =
      "SELECT @@global.wsrep_on, (SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
      "WHERE VARIABLE_NAME='WSREP_READY')";
  if (mysql_real_query(mysql, kProbe.data(), kProbe.size()) == 0) {
    std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)> result(mysql_store_result(mysql),
                                                            mysql_free_result);
    MYSQL_ROW row = result ? mysql_fetch_row(result.get()) : nullptr;
    if (row != nullptr && mysql_num_fields(result.get()) == 2) {
      const bool in_cluster = row[0] != nullptr && std::string_view(row[0]) != "0";
      if (!in_cluster || (row[1] != nullptr && std::string_view(row[1]) == "ON")) return true;
      *error = "the cluster node is not ready for statements (wsrep_ready is not ON)";
      return false;
    }
  }
  *error = mysql_error(mysql);
  return false;
}

bool library_ready = false;

}  // namespace

bool InitDatabaseLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { library_ready = mysql_library_init(0, nullptr, nullptr) == 0; });
  return library_ready;
}

void DbSession::Closer::operator()(st_mysql* mysql) const { mysql_close(mysql); }

void DbSession::StatementCloser::operator()(st_mysql_stmt* statement) const {
  mysql_stmt_close(statement);
}

DbSession::DbSession(Connection connection, std::string database)
    : connection_(std::move(connection)), database_(std::move(database)) {}

DbSession::~DbSession() = default;

DbSession::Connection DbSession::ConnectTo(const DatabaseConfig& config, const DatabaseNode* node,
                                           const std::string& database, std::string* error) {
  *error = "cannot set up the client library";
  if (!InitDatabaseLibrary()) return nullptr;
  Connection connection(mysql_init(nullptr));
  const bool over_socket = node == nullptr && !config.socket.empty();
  if (!connection || !SetOptions(connection.get(), over_socket)) return nullptr;

  const char* host = node != nullptr ? node->host.c_str() : config.host.c_str();
  const int port = node != nullptr ? node->port : config.port;
  if (mysql_real_connect(connection.get(), over_socket ? nullptr : host, config.user.c_str(),
                         config.password.c_str(), database.empty() ? nullptr : database.c_str(),
                         over_socket ? 0 : static_cast<unsigned int>(port),
                         over_socket ? config.socket.c_str() : nullptr, 0) == nullptr) {
    *error = mysql_error(connection.get());
    return nullptr;
  }
  error->clear();
  return connection;
}

std::optional<DbSession> DbSession::Open(const DatabaseConfig& config,
                                         const std::string& database, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (config.nodes.empty()) {
    Connection connection = ConnectTo(config, nullptr, database, error);
    if (!connection) return std::nullopt;
    return DbSession(std::move(connection), database);
  }

  // Every node's own reason, so that an operator sees which node failed how.
  std::string failures;
  for (const DatabaseNode& node : config.nodes) {
    std::string why;
    Connection connection = ConnectTo(config, &node, database, &why);
    if (connection && AnswersStatements(connection.get(), &why)) {
      error->clear();
      return DbSession(std::move(connection), database);
    }
    failures += (failures.empty() ? "" : "; ") + node.host + ":" + std::to_string(node.port) +
                ": " + why;
  }
  *error = "no database node answered: " + failures;
  return std::nullopt;
}

DbSession& DbSession::operator=(DbSession&& other) noexcept {
  if (this == &other) return *this;
  // The statements go before the connection they were prepared on.
  statements_.clear();
  connection_ = std::move(other.connection_);
  database_ = std::move(other.database_);
  last_error_ = std::move(other.last_error_);
  last_error_number_ = other.last_error_number_;
  statements_ = std::move(other.statements_);
  kept_parameters_ = other.kept_parameters_;
  runs_ = other.runs_;
  return *this;
}

MYSQL_STMT* DbSession::Run(std::string_view text, const std::vector<std::string>& params) {
  std::string key(text);
  auto kept = statements_.find(key);
  if (kept == statements_.end()) {
    // Every "?" is a parameter, so the text bounds their number before preparing.
    MakeRoomFor(static_cast<size_t>(std::count(text.begin(), text.end(), '?')));
    Statement statement(mysql_stmt_init(connection_.get()));
    if (!statement || mysql_stmt_prepare(statement.get(), text.data(), text.size()) != 0) {
      NoteError(statement.get());
      return nullptr;
    }
    const size_t parameters = mysql_stmt_param_count(statement.get());
    kept_parameters_ += parameters;
    kept = statements_.emplace(std::move(key), KeptStatement{std::move(statement), 0, parameters})
               .first;
  }
  kept->second.last_run = ++runs_;
  MYSQL_STMT* statement = kept->second.statement.get();
  if (!ExecuteBound(statement, params)) {
    NoteError(statement);
    // A statement that failed once is prepared afresh next time.
    Forget(kept->first);
    return nullptr;
  }
  return statement;
}

void DbSession::MakeRoomFor(size_t parameters) {
  while (!statements_.empty() && (statements_.size() >= kMaxKeptStatements ||
                                  kept_parameters_ + parameters > kMaxKeptParameters)) {
    auto oldest = statements_.begin();
    for (auto it = statements_.begin(); it != statements_.end(); ++it) {
      if (it->second.last_run < oldest->second.last_run) oldest = it;
    }
    kept_parameters_ -= oldest->second.parameters;
    statements_.erase(oldest);
  }
}

void DbSession::Forget(const std::string& text) {
  auto kept = statements_.find(text);
  if (kept == statements_.end()) return;
  kept_parameters_ -= kept->second.parameters;
  statements_.erase(kept);
}

bool DbSession::SelectDatabase(const std::string& database) {
  if (database == database_) return true;
  // Kept statements name their tables in the old database's terms.
  statements_.clear();
  kept_parameters_ = 0;
  if (mysql_select_db(connection_.get(), database.c_str()) != 0) return false;
  database_ = database;
  return true;
}

void DbSession::NoteError(MYSQL_STMT* statement) {
  const char* message = statement != nullptr ? mysql_stmt_error(statement) : "";
  unsigned int number = statement != nullptr ? mysql_stmt_errno(statement) : 0;
  if (message[0] == '\0') {
    message = mysql_error(connection_.get());
    number = mysql_errno(connection_.get());
  }
  last_error_ = message[0] != '\0' ? message : "statement failed";
  last_error_number_ = number;
}

bool DbSession::Begin() {
  if (mysql_autocommit(connection_.get(), 0) == 0) return true;
  NoteError(nullptr);
  return false;
}

bool DbSession::Commit() {
  const bool committed = mysql_commit(connection_.get()) == 0;
  if (!committed) NoteError(nullptr);
  return mysql_autocommit(connection_.get(), 1) == 0 && committed;
}

bool DbSession::Rollback() {
  const bool rolled_back = mysql_rollback(connection_.get()) == 0;
  if (!rolled_back) NoteError(nullptr);
  return mysql_autocommit(connection_.get(), 1) == 0 && rolled_back;
}

bool DbSession::LooksAlive() const {
  int fd = mysql_get_socket(connection_.get());
  if (fd < 0) return false;
  pollfd entry{fd, POLLIN | POLLRDHUP, 0};
  int ready = poll(&entry, 1, 0);
  return ready == 0;
}

std::optional<std::vector<DbRow>> DbSession::Query(std::string_view statement,
                                                   const std::vector<std::string>& params) {
  MYSQL_STMT* executed = Run(statement, params);
  if (executed == nullptr) return std::nullopt;
  std::optional<std::vector<DbRow>> rows = FetchAll(executed);
  if (!rows) {
    NoteError(executed);
    Forget(std::string(statement));
  }
  return rows;
}

std::optional<uint64_t> DbSession::QueryEach(std::string_view statement,
                                             const std::vector<std::string>& params,
                                             const std::function<bool(const DbRow&)>& each_row) {
  MYSQL_STMT* executed = Run(statement, params);
  if (executed == nullptr) return std::nullopt;
  const unsigned int column_count = mysql_stmt_field_count(executed);
  std::optional<uint64_t> handed = 0;
  if (column_count != 0) {
    // No mysql_stmt_store_result: each row is read off the connection as it is fetched.
    handed = FetchEach(executed, column_count, [&](DbRow&& row) { return each_row(row); });
  }
  if (!handed) NoteError(executed);
  // Reads and drops what is left of the result after an early stop, so the connection is
  // ready for the next statement.
  if (mysql_stmt_free_result(executed) != 0 && handed) {
    NoteError(executed);
    handed.reset();
  }
  if (!handed) Forget(std::string(statement));
  return handed;
}

std::optional<unsigned long long> DbSession::Execute(std::string_view statement,
                                                     const std::vector<std::string>& params) {
  MYSQL_STMT* executed = Run(statement, params);
  if (executed == nullptr) return std::nullopt;
  if (mysql_stmt_field_count(executed) != 0) {
    last_error_ = "the statement yields rows";
    last_error_number_ = 0;
    Forget(std::string(statement));  // drops the unread result with it
    return std::nullopt;
  }
  return mysql_stmt_affected_rows(executed);
}

std::string ColumnText(const DbRow& row, size_t i) {
  return i < row.size() && row[i] ? *row[i] : std::string();
}

}  // namespace ludora

// DbSession against the private MariaDB: connecting over TCP and the socket, to the first
// node of a list that answers, failures that give nothing and leave the session usable, values bound exactly, NULLs, long and
// four-byte texts, numbers as text, statements kept prepared (run again, dropped when
// they fail, few in number); and the column order the handlers rely on.
#include "data/db_session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_database.h"

namespace ludora {
namespace {

using ::ludora::testing::ScratchDatabase;
using ::ludora::testing::TestDatabaseConfig;
using ::ludora::testing::TestDatabaseSocketConfig;

// A loopback TCP socket bound to a free port; listening when asked to, never accepting.
class LoopbackSocket {
 public:
  // No port is set, so bind() gets a free one from the kernel. A port that is bound but not
  // listening refuses connections, and no other process can take it while the object lives, which
  // makes it a dependable closed port.
  explicit LoopbackSocket(bool listening) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The order matters: getsockname() comes last and overwrites the address with the port really
    // assigned. When a step fails the failure is recorded but construction goes on, and if bind()
    // or listen() was the one that failed, Port() gives 0.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        (listening && listen(fd_, 5) != 0) ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "cannot bind a loopback socket";
    }
    port_ = ntohs(address.sin_port);
  }
  // The port is given up here, so the object has to outlive every attempt to connect to it.
  ~LoopbackSocket() { close(fd_); }
  // A copy would close the same descriptor a second time.
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  int Port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

std::vector<DbRow> QueryOrFail(DbSession& session, std::string_view statement,
                               const std::vector<std::string>& params = {}) {
  // A failed query is recorded as a non-fatal failure and turned into an empty list, so callers
  // have to check the size before they index a row.
  std::optional<std::vector<DbRow>> rows = session.Query(statement, params);
  EXPECT_TRUE(rows.has_value()) << statement;
  return rows.value_or(std::vector<DbRow>{});
}

// The single column of the single row a query gives, or "<no value>".
std::string QueryValue(DbSession& session, std::string_view statement,
                       const std::vector<std::string>& params = {}) {
  std::vector<DbRow> rows = QueryOrFail(session, statement, params);
  // A wrong number of rows, a wrong number of columns and NULL all end up as the same marker. An
  // empty text does not: it comes back as "", so a test can tell it from NULL.
  if (rows.size() != 1 || rows[0].size() != 1 || !rows[0][0]) return "<no value>";
  return *rows[0][0];
}

TEST(DbSessionOpenTest, ConnectsOverTcpAndOverTheSocketInUtf8mb4) {
  DatabaseConfig over_socket = TestDatabaseSocketConfig();
  over_socket.host = "192.0.2.1";  // unroutable: only the socket can reach the server
  over_socket.port = 1;
  const struct {
    DatabaseConfig config;
    std::string account;
  } cases[] = {{TestDatabaseConfig(), "root@127.0.0.1"}, {over_socket, "root@localhost"}};

  for (const auto& c : cases) {
    std::optional<DbSession> session = DbSession::Open(c.config, "competition");
    // Fatal, because the next statement dereferences the session.
    ASSERT_TRUE(session.has_value()) << c.account;
    std::vector<DbRow> rows = QueryOrFail(
        *session, "SELECT USER(), DATABASE(), @@character_set_client, "
                  "@@character_set_connection, @@character_set_results");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (DbRow{c.account, "competition", "utf8mb4", "utf8mb4", "utf8mb4"}));
  }
}

TEST(DbSessionOpenTest, GivesNothingWhenTheConnectionFails) {
  LoopbackSocket closed(/*listening=*/false);
  DatabaseConfig wrong_password = TestDatabaseConfig();
  // Appending to the configured password makes it wrong whatever it was.
  wrong_password.password += "x";
  DatabaseConfig wrong_password_socket = TestDatabaseSocketConfig();
  // This counts as a wrong password only while the configured one is not empty.
  wrong_password_socket.password = "";
  DatabaseConfig closed_port = TestDatabaseConfig();
  closed_port.port = closed.Port();
  DatabaseConfig missing_socket = TestDatabaseSocketConfig();
  missing_socket.socket += ".missing";
  const struct {
    const char* what;
    DatabaseConfig config;
    std::string database;
  } cases[] = {
      {"wrong password", wrong_password, "competition"},
      {"empty password over the socket", wrong_password_socket, "competition"},
      {"closed port", closed_port, "competition"},
      {"missing socket", missing_socket, "competition"},
      {"missing database", TestDatabaseConfig(), "no_such_database_" + testing::UniqueSuffix()},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(DbSession::Open(c.config, c.database).has_value()) << c.what;
  }
}

TEST(DbSessionOpenTest, GivesUpOnAServerThatNeverAnswers) {
  // The kernel completes the TCP handshake from the listen queue, so connecting succeeds and the
  // client is left waiting for a greeting that never comes. Open() therefore needs a limit on that
  // wait as well as on connecting; without one this test would hang instead of failing.
  LoopbackSocket silent(/*listening=*/true);
  DatabaseConfig config = TestDatabaseConfig();
  config.port = silent.Port();
  EXPECT_FALSE(DbSession::Open(config, "competition").has_value());
}

TEST(DbSessionOpenTest, ThreadsOpenSessionsAtTheSameTime) {
  constexpr int kThreads = 8;
  const DatabaseConfig config = TestDatabaseConfig();
  // Sized before any thread starts and never resized, so each thread writes its own element and no
  // lock is needed.
  std::vector<std::string> answers(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &config, &answers] {
      std::optional<DbSession> session = DbSession::Open(config, "");
      // The slot stays empty, which differs from every expected number, so the check on the main
      // thread reports the failure.
      if (!session) return;
      std::optional<std::vector<DbRow>> rows = session->Query("SELECT ?", {std::to_string(i)});
      if (rows && rows->size() == 1) answers[i] = ColumnText((*rows)[0], 0);
    });
  }
  // The lambdas hold references to config and answers, so all threads must be joined before the
  // answers are read and before these locals go away.
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(answers[i], std::to_string(i));
}

TEST(DbSessionOpenTest, TakesTheFirstNodeThatAnswers) {
  LoopbackSocket closed(/*listening=*/false);
  DatabaseConfig config = TestDatabaseConfig();
  const int real_port = config.port;
  config.host = "192.0.2.1";  // unroutable: only the nodes may be used
  config.port = 1;
  // The first node refuses and the second is the real server, so Open() has to carry on past a
  // failure to succeed.
  config.nodes = {{"127.0.0.1", closed.Port()}, {"127.0.0.1", real_port}};
  // Starts with text in it, to show that a successful Open() clears the error even though its
  // first node failed.
  std::string error = "stale";
  std::optional<DbSession> session = DbSession::Open(config, "competition", &error);
  ASSERT_TRUE(session.has_value()) << error;
  EXPECT_EQ(error, "");
  // The server's own port shows that the second node is the one in use.
  EXPECT_EQ(QueryValue(*session, "SELECT @@port"), std::to_string(real_port));
  EXPECT_EQ(QueryValue(*session, "SELECT DATABASE()"), "competition");
}

TEST(DbSessionOpenTest, WhenNoNodeAnswersTheErrorNamesEachWithItsReason) {
  LoopbackSocket first(/*listening=*/false);
  LoopbackSocket second(/*listening=*/false);
  DatabaseConfig config = TestDatabaseConfig();
  const std::string real = "127.0.0.1:" + std::to_string(config.port);
  // The first two nodes refuse the connection. The third is the real server and fails for another
  // reason, the missing database, so the message has to carry different reasons.
  config.nodes = {{"127.0.0.1", first.Port()}, {"127.0.0.1", second.Port()},
                  {"127.0.0.1", config.port}};
  const std::string database = "no_such_database_" + testing::UniqueSuffix();
  std::string error;
  EXPECT_FALSE(DbSession::Open(config, database, &error).has_value());

  // The expected shape is "no database node answered: A: reason; B: reason; C: reason". The ": "
  // after each port keeps a port such as 3306 from matching the start of 33061.
  const std::string first_node = "127.0.0.1:" + std::to_string(first.Port()) + ": ";
  const std::string second_node = "; 127.0.0.1:" + std::to_string(second.Port()) + ": ";
  EXPECT_TRUE(error.starts_with("no database node answered: " + first_node)) << error;
  const size_t second_at = error.find(second_node);
  const size_t real_at = error.find("; " + real + ": ");
  ASSERT_NE(second_at, std::string::npos) << error;
  ASSERT_NE(real_at, std::string::npos) << error;
  EXPECT_LT(second_at, real_at) << "in the order of the list";
  EXPECT_NE(error.find("Can't connect", 0), std::string::npos) << error;
  // The search starts at the real node's entry, so the database name has to stand in that node's
  // reason and not in an earlier one.
  EXPECT_NE(error.find(database, real_at), std::string::npos) << "the real node's own reason";
}

// A session as root on a scratch database of its own.
class DbSessionTest : public ::testing::Test {
 protected:
  DbSessionTest() : session_(DbSession::Open(TestDatabaseConfig(), scratch_.Name())) {}

  // A fatal failure in SetUp() skips the test body, so the tests may dereference session_ without
  // checking it again.
  void SetUp() override { ASSERT_TRUE(session_.has_value()); }

  // Must stay declared before session_: members are built in this order, and opening the session
  // needs the scratch database's name. They are destroyed in reverse, so the session goes before
  // its database.
  ScratchDatabase scratch_;
  std::optional<DbSession> session_;
};

TEST_F(DbSessionTest, FailedStatementsGiveNothingAndLeaveTheSessionUsable) {
  EXPECT_FALSE(session_->Query("SELEC 1").has_value());
  EXPECT_FALSE(session_->Query("SELECT * FROM no_such_table").has_value());
  // The number of values must match the number of markers exactly; too few fails here and too many
  // in the next line.
  EXPECT_FALSE(session_->Query("SELECT ?, ?", {"only one"}).has_value());
  EXPECT_FALSE(session_->Query("SELECT 1", {"one too many"}).has_value());
  // One call takes one statement; a second one after a semicolon makes the whole text fail.
  EXPECT_FALSE(session_->Query("SELECT 1; SELECT 2").has_value());
  EXPECT_FALSE(session_->Execute("INSERT INTO no_such_table VALUES (1)").has_value());
  EXPECT_FALSE(session_->Execute("SELECT 1").has_value()) << "rows are not a row count";

  // Runs on the same session after seven failures, so none of them may leave the connection closed
  // or a result half read.
  EXPECT_EQ(QueryValue(*session_, "SELECT 'still here'"), "still here");
}

TEST_F(DbSessionTest, RowsComeBackInTableOrderWithNulls) {
  // Only columns 0, 5 and 6 are given a value; the others checked below, 3 and 15, are expected to
  // be NULL.
  scratch_.Execute("INSERT INTO list (name, competitionid, group1) VALUES (?, ?, ?)",
                   {"骑行赛", "7", ""});

  std::vector<DbRow> rows = QueryOrFail(*session_, "SELECT * FROM list");
  ASSERT_EQ(rows.size(), 1u);
  const DbRow& row = rows[0];
  ASSERT_EQ(row.size(), 16u);
  EXPECT_EQ(row[0], "骑行赛");
  EXPECT_EQ(row[3], std::nullopt);
  EXPECT_EQ(row[5], "7");
  EXPECT_EQ(row[6], "") << "an empty text is not NULL";
  EXPECT_EQ(row[15], std::nullopt);
  EXPECT_EQ(ColumnText(row, 0), "骑行赛");
  // ColumnText() flattens NULL to an empty text, and does the same for an index past the end, as
  // with 16 in a row of 16 columns. Code that must tell NULL from empty has to look at the row
  // itself.
  EXPECT_EQ(ColumnText(row, 3), "");
  EXPECT_EQ(ColumnText(row, 16), "");
  // A query that matches nothing still succeeds: it gives an empty list, not the missing value
  // that stands for failure.
  EXPECT_TRUE(QueryOrFail(*session_, "SELECT * FROM list LIMIT 0").empty());
}

TEST_F(DbSessionTest, BoundValuesAreStoredAndFoundExactly) {
  // A table that should never change. If a bound value were run as SQL, one of the DROP TABLE
  // texts below could remove it and the count at the end would fail.
  scratch_.Execute("CREATE TABLE x (keep INT)");
  scratch_.Execute("INSERT INTO x VALUES (1)");
  // The text with a NUL in it is built with an explicit length of 8 (3 + 1 + 4), since the plain
  // constructor would stop at the NUL and store just "nul".
  const std::vector<std::string> values = {
      "it's",
      R"(say "hi")",
      R"(back\slash\)",
      R"("; DROP TABLE x; --)",
      "'; DROP TABLE x; --",
      R"(\'; DELETE FROM list; #)",
      "' OR '1'='1",
      std::string("nul\0byte", 8),
      "%27%22%5C",
      "? ?",
  };
  for (const std::string& value : values) {
    EXPECT_EQ(session_->Execute("INSERT INTO list (name, competitionid) VALUES (?, ?)",
                                {value, value}),
              1u) << value;
  }

  for (const std::string& value : values) {
    // Exactly one row may match. Were the value spliced into the text, "' OR '1'='1" could match
    // all ten rows.
    std::vector<DbRow> rows =
        QueryOrFail(*session_, "SELECT name, competitionid FROM list WHERE competitionid = ?",
                    {value});
    ASSERT_EQ(rows.size(), 1u) << value;
    EXPECT_EQ(rows[0], (DbRow{value, value}));
  }
  // Shows that the DELETE hidden in one of the values did not run either.
  EXPECT_EQ(QueryValue(*session_, "SELECT COUNT(*) FROM list"), std::to_string(values.size()));
  EXPECT_EQ(QueryValue(*session_, "SELECT COUNT(*) FROM x"), "1");
}

TEST_F(DbSessionTest, FourByteCharactersSurviveARoundTrip) {
  const std::string name = "🏃‍♀️跑者 𠀋 😀";
  scratch_.Execute("INSERT INTO enrolllist (sportername, openid) VALUES (?, 'o1')", {name});

  EXPECT_EQ(QueryValue(*session_, "SELECT sportername FROM enrolllist WHERE openid = 'o1'"),
            name);
  // CHAR_LENGTH counts code points, not bytes or visible signs: the runner is four (figure,
  // joiner, sign, variation selector), then two characters, a space, one character, a space and
  // the last emoji, 10 in all.
  EXPECT_EQ(QueryValue(*session_, "SELECT CHAR_LENGTH(sportername) FROM enrolllist"), "10");
  // No table is involved here, so this checks the connection's character set apart from the
  // column's.
  EXPECT_EQ(QueryValue(*session_, "SELECT ?", {name}), name);
}

TEST_F(DbSessionTest, LongValuesComeBackWhole) {
  std::string long_text;
  while (long_text.size() < 100 * 1024) long_text += "长途骑行 long ride \\ \" ' ";
  // MEDIUMTEXT is needed because TEXT ends at 65,535 bytes and the longest value is over 102,400.
  scratch_.Execute("CREATE TABLE texts (k INT, v MEDIUMTEXT)");
  // The lengths just below, at and above 256 would show an off-by-one in a buffer of that size;
  // the empty and the very long value cover the two ends.
  const std::vector<std::string> values = {"", std::string(255, 'a'), std::string(256, 'b'),
                                           std::string(257, 'c'), long_text};
  for (size_t i = 0; i < values.size(); ++i) {
    scratch_.Execute("INSERT INTO texts VALUES (?, ?)", {std::to_string(i), values[i]});
  }

  // A number and a NULL follow the long column, so a long value that upset the columns after it
  // would show. Sorting by k makes row i belong to values[i].
  std::vector<DbRow> rows = QueryOrFail(*session_, "SELECT v, k, NULL FROM texts ORDER BY k");
  ASSERT_EQ(rows.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(rows[i], (DbRow{values[i], std::to_string(i), std::nullopt}))
        << "value of " << values[i].size() << " bytes";
  }
}

TEST_F(DbSessionTest, NumbersAndDatesComeBackAsTheirText) {
  // Covers a decimal that keeps its trailing zero and the largest unsigned 64-bit number, which
  // would not fit a signed one.
  EXPECT_EQ(QueryOrFail(*session_,
                        "SELECT 100, -7, 3.50, CAST(2.5 AS DOUBLE), 18446744073709551615, "
                        "DATE '2024-05-06', TIMESTAMP '2024-05-06 07:08:09'"),
            (std::vector<DbRow>{{"100", "-7", "3.50", "2.5", "18446744073709551615",
                                 "2024-05-06", "2024-05-06 07:08:09"}}));

  scratch_.Execute("CREATE TABLE numbers (i INT, d DECIMAL(10,2), b BIGINT UNSIGNED)");
  // The column's scale turns 99.9 into 99.90. The last number is above 2^53 and odd, so a detour
  // through a double would change its final digits.
  scratch_.Execute("INSERT INTO numbers VALUES (?, ?, ?)", {"42", "99.9", "20240506070809123"});
  EXPECT_EQ(QueryOrFail(*session_, "SELECT * FROM numbers"),
            (std::vector<DbRow>{{"42", "99.90", "20240506070809123"}}));
}

TEST_F(DbSessionTest, ExecuteCountsTheRowsItChanged) {
  for (const char* id : {"1", "2", "3"}) {
    EXPECT_EQ(session_->Execute("INSERT INTO enrolllist (openid, TradeNo) VALUES (?, ?)",
                                {id, id == std::string("3") ? "T9" : "T1"}),
              1u);
  }
  // The count is of rows changed, not rows matched: the second run with T1 still matches two rows
  // but gives 0. A connection opened with the found-rows option would give 2, so callers that rely
  // on 0 for "already paid" depend on this.
  const char* kMarkPaid = "UPDATE enrolllist SET payed = 'payed' WHERE TradeNo = ?";
  EXPECT_EQ(session_->Execute(kMarkPaid, {"T1"}), 2u);
  EXPECT_EQ(session_->Execute(kMarkPaid, {"T1"}), 0u) << "already paid: nothing changes";
  EXPECT_EQ(session_->Execute(kMarkPaid, {"t1"}), 0u) << "trade numbers compare exactly";
  // The row with trade number T9 was not matched, so it keeps the column's default.
  EXPECT_EQ(QueryValue(*session_, "SELECT payed FROM enrolllist WHERE openid = '3'"),
            "unpayed");
  EXPECT_EQ(session_->Execute("DELETE FROM enrolllist"), 3u);
}

// How many statements this session has prepared so far, by the server's count.
int PreparedSoFar(DbSession& session) {
  // This query is itself prepared on its first call and already counted in that answer. Later
  // calls reuse it, so the difference between two calls counts only the other statements.
  return std::stoi(QueryValue(session,
                              "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
                              "WHERE VARIABLE_NAME = 'COM_STMT_PREPARE'"));
}

TEST_F(DbSessionTest, AStatementIsPreparedOnceAndRunsAgainWithOtherValues) {
  scratch_.Execute("CREATE TABLE keyed (k INT PRIMARY KEY)");
  const char* kInsert = "INSERT INTO keyed VALUES (?)";
  const int before = PreparedSoFar(*session_);
  // Three runs of one text should cost one prepare; the three lookups below cost one more, which
  // makes the 2 expected after them.
  for (const char* k : {"1", "2", "3"}) EXPECT_EQ(session_->Execute(kInsert, {k}), 1u) << k;
  for (const char* k : {"1", "3", "9"}) {
    EXPECT_EQ(QueryValue(*session_, "SELECT COUNT(*) FROM keyed WHERE k = ?", {k}),
              k == std::string("9") ? "0" : "1") << k;
  }
  EXPECT_EQ(PreparedSoFar(*session_) - before, 2) << "one prepare per statement text";

  // A kept statement that fails is dropped and prepared afresh on its next run.
  EXPECT_FALSE(session_->Execute(kInsert, {"2"}).has_value()) << "a duplicate key";
  // The failed insert still ran on the kept statement, and this run is the one that prepares
  // again: 2 + 1 = 3.
  EXPECT_EQ(session_->Execute(kInsert, {"4"}), 1u);
  EXPECT_EQ(PreparedSoFar(*session_) - before, 3);
}

TEST_F(DbSessionTest, AKeptStatementFollowsItsTableWhenItChanges) {
  scratch_.Execute("CREATE TABLE shifting (a VARCHAR(5))");
  scratch_.Execute("INSERT INTO shifting VALUES ('old')");
  const char* kRead = "SELECT * FROM shifting";
  EXPECT_EQ(QueryOrFail(*session_, kRead), (std::vector<DbRow>{{"old"}}));

  scratch_.Execute("DROP TABLE shifting");
  EXPECT_FALSE(session_->Query(kRead).has_value()) << "the table is gone";
  scratch_.Execute("CREATE TABLE shifting (a VARCHAR(5), b TEXT)");
  // The new table has one more column and a far longer value than the one first read, so column
  // details remembered from the old table would give a wrong row.
  scratch_.Execute("INSERT INTO shifting VALUES ('new', ?)", {std::string(1000, 'b')});
  EXPECT_EQ(QueryOrFail(*session_, kRead), (std::vector<DbRow>{{"new", std::string(1000, 'b')}}));
}

TEST_F(DbSessionTest, KeptStatementsStayFewWhenEveryTextIsNew) {
  // As a batch insert does: one text per batch size.
  auto text = [](int i) { return "SELECT ? + " + std::to_string(i); };
  constexpr int kTexts = 300;
  // A second session reads the server-wide number of open statements. Its own query is open at
  // both readings, so it cancels out of the difference.
  DbSession watcher = testing::OpenTestSession("");
  const char* kServerWide =
      "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
      "WHERE VARIABLE_NAME = 'PREPARED_STMT_COUNT'";
  // A gauge for the whole server: other clients preparing statements meanwhile would shift it, and
  // the bounds below are loose rather than exact.
  const int before = std::stoi(QueryValue(watcher, kServerWide));
  for (int i = 0; i < kTexts; ++i) {
    ASSERT_EQ(QueryValue(*session_, text(i), {"1"}), std::to_string(i + 1)) << text(i);
  }
  const int kept = std::stoi(QueryValue(watcher, kServerWide)) - before;
  // Something has to be kept, or closing each statement right after use would pass as well.
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, kTexts / 2) << "the server allows only so many prepared statements";

  // The ones closed to make room run again when asked for.
  EXPECT_EQ(QueryValue(*session_, text(0), {"5"}), "5");
  // Text 299 with the value 5 gives 304, which is 300 + 4.
  EXPECT_EQ(QueryValue(*session_, text(kTexts - 1), {"5"}), std::to_string(kTexts + 4));
}

// Statements the session has prepared and not yet closed, this one included.
int KeptNow(DbSession& session) {
  // Each prepare counts as +1 and each close as -1, so 31 prepared and 21 closed would give 10.
  return std::stoi(QueryValue(
      session,
      "SELECT SUM(IF(VARIABLE_NAME = 'COM_STMT_PREPARE', 1, -1) * VARIABLE_VALUE) "
      "FROM information_schema.SESSION_STATUS "
      "WHERE VARIABLE_NAME IN ('COM_STMT_PREPARE', 'COM_STMT_CLOSE')"));
}

TEST_F(DbSessionTest, KeptStatementsHoldFewParametersInAll) {
  // As position batches do: one text per batch size, with a marker for every value. Each
  // marker holds memory here and on the server while the statement is kept.
  auto batch = [](int values) {
    std::string text = "SELECT 0";
    for (int i = 0; i < values; ++i) text += " + ?";
    return text;
  };
  // Thirty different texts with 100 to 129 markers each, 3,435 markers in all, far more than the
  // session may hold at once. With every value 1, the sum equals the number of markers.
  for (int values = 100; values < 130; ++values) {
    ASSERT_EQ(QueryValue(*session_, batch(values), std::vector<std::string>(values, "1")),
              std::to_string(values));
  }
  const int kept = KeptNow(*session_);
  // One of them is the counting query itself, so at least one batch must have been kept too.
  EXPECT_GE(kept, 2);
  EXPECT_LE(kept, 1 + 10) << "no more than ten statements of a hundred markers are kept";

  // The ones closed to make room run again when asked for.
  EXPECT_EQ(QueryValue(*session_, batch(100), std::vector<std::string>(100, "2")), "200");
  EXPECT_EQ(QueryValue(*session_, "SELECT ? + 1", {"1"}), "2");
}

TEST_F(DbSessionTest, AMovedSessionKeepsTheConnection) {
  // The optional still holds the moved-from session, and reset() then destroys it. That must not
  // close the connection, which now belongs to the new object.
  DbSession moved = std::move(*session_);
  session_.reset();
  EXPECT_EQ(QueryValue(moved, "SELECT DATABASE()"), scratch_.Name());
}

// A long result read row by row: every row comes whole, in order, long values too; a stop
// part way leaves the session ready for the next statement, and a failed statement gives
// nothing.
TEST_F(DbSessionTest, QueryEachHandsRowsOneByOneAndCanStopPartWay) {
  scratch_.Execute("CREATE TABLE many (k INT PRIMARY KEY, v TEXT)");
  // The rows come from MariaDB's built-in sequence tables. Row 7 alone is long: 2,000 characters
  // of three bytes each make the 6,000 bytes checked below.
  scratch_.Execute("INSERT INTO many SELECT seq, IF(seq = 7, REPEAT('长', 2000), CONCAT('v', seq)) "
                   "FROM seq_1_to_5000");
  uint64_t seen = 0;
  bool in_order = true;
  const std::optional<uint64_t> all =
      session_->QueryEach("SELECT k, v FROM many WHERE k > ? ORDER BY k", {"0"},
                          [&](const DbRow& row) {
                            ++seen;
                            // The keys run from 1 without gaps, so the count of rows seen so far
                            // is also the key the current row must have.
                            in_order = in_order && ColumnText(row, 0) == std::to_string(seen);
                            if (seen == 7) {
                              EXPECT_EQ(ColumnText(row, 1).size(), 6000u);
                            }
                            return true;
                          });
  EXPECT_EQ(all, 5000u);
  EXPECT_EQ(seen, 5000u);
  EXPECT_TRUE(in_order);

  // The row on which the callback says stop is included in the count, so stopping at key 10 gives
  // 10. Thousands of rows are still unread then, and the next query works only if they are dealt
  // with first.
  const std::optional<uint64_t> stopped = session_->QueryEach(
      "SELECT k, v FROM many WHERE k > ? ORDER BY k", {"0"},
      [](const DbRow& row) { return ColumnText(row, 0) != "10"; });
  EXPECT_EQ(stopped, 10u);
  EXPECT_EQ(QueryValue(*session_, "SELECT COUNT(*) FROM many"), "5000");

  EXPECT_EQ(session_->QueryEach("SELECT * FROM no_such_table", {},
                                [](const DbRow&) { return true; }),
            std::nullopt);
  // A statement without a result set succeeds with 0 rows handed over, which is not the number it
  // changed: this one deletes the ten rows 4991 to 5000, as the next count shows.
  EXPECT_EQ(session_->QueryEach("DELETE FROM many WHERE k > ?", {"4990"},
                                [](const DbRow&) { return true; }),
            0u);
  EXPECT_EQ(QueryValue(*session_, "SELECT COUNT(*) FROM many"), "4990");
}

// Handlers read "select *" rows by position, so the column order is part of the schema.
TEST(SchemaTest, TablesHaveTheColumnsInTheOrderHandlersReadThem) {
  DbSession session = testing::OpenTestSession("");
  // GROUP_CONCAT folds all column names into one text in table order. For a table that does not
  // exist it gives NULL, which QueryValue() turns into "<no value>".
  const char* kColumns =
      "SELECT GROUP_CONCAT(column_name ORDER BY ordinal_position) "
      "FROM information_schema.columns WHERE table_schema = ? AND table_name = ?";
  EXPECT_EQ(QueryValue(session, kColumns, {"competition", "list"}),
            "name,place,date,fee,remark,competitionid,group1,group2,group3,group4,group5,"
            "group6,group7,group8,group9,group10");
  // The same six columns that open the list table, in the same positions.
  EXPECT_EQ(QueryValue(session, kColumns, {"competition", "list3"}),
            "name,place,date,fee,remark,competitionid");
  EXPECT_EQ(QueryValue(session, kColumns, {"competition", "track"}),
            "name,remark,reporttime,reportdis,trackid");
  EXPECT_EQ(QueryValue(session, kColumns, {"sporters", "enrolllist"}),
            "competitionname,sportername,enrollgroup,enrolltelephone,telephone2,idcard,"
            "openid,laizi,biketype,id,sex,TShirt,name2,wifehusban,remark,TradeNo,payed,rowid");
  // For these two only existence is checked; their column order is not pinned here.
  for (const char* table : {"onlinemarathon", "location"}) {
    EXPECT_NE(QueryValue(session, kColumns, {"competition", table}), "<no value>") << table;
  }
}

}  // namespace
}  // namespace ludora

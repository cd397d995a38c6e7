// Request and error entries, in the monitor and in their files.
#include "log/server_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <regex>
#include <thread>

#include "admin/live_feed.h"
#include "metrics/process_metrics.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace ludora {
namespace {

using testing::CapturingMonitor;
using testing::ReadFile;
using testing::TempDir;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Drives ServerLog against a capturing monitor and scratch files, then compares what each
// received. Requests and notes go to the first path, errors and failures to the second, and both
// kinds of entry show on the monitor in another layout than in the file. Some tests put a LiveFeed
// between log and console, and one runs a whole server. Because entries end in the current time,
// they are matched by patterns built around kTimestamp, which has three blanks between date and
// time.
const char* const kTimestamp = "[0-9]{4}-[0-9]{2}-[0-9]{2}   [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}";

TEST(ServerLog, RequestEntryReplacesTheMonitorAndTakesTwoFileLines) {
  TempDir dir;
  CapturingMonitor monitor;
  // The log folder does not exist yet: the log creates it.
  ServerLog log(monitor, dir.File("new/folder/loglog.txt"), dir.File("err.txt"));
  const LoggedClient peer{"10.0.0.7", 50123};
  log.LogRequest(1, 1, "GET /first HTTP/1.0\r\n", peer);
  log.LogRequest(12, 3, "GET /x HTTP/1.1\r\n", peer);

  std::vector<std::string> lines = monitor.Lines();
  // Four lines after two requests, not eight: the second request's lines took the place of the
  // first's.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "服务器连接 # 12 \t\t当前工作线程数 ： 3 ");
  EXPECT_EQ(lines[1], "     IP地址：10.0.0.7 端口：50123");
  EXPECT_THAT(lines[2], MatchesRegex(std::string("     时间：") + kTimestamp));
  EXPECT_EQ(lines[3], "     请求：GET /x HTTP/1.1\r\n");

  std::string file = ReadFile(dir.File("new/folder/loglog.txt"));
  // In the file the first three monitor lines are joined by tabs into one, and the request follows
  // on its own line. Dots are escaped because address and version are literal text here.
  std::regex entry(std::string("服务器连接 # 12 \t\t当前工作线程数 ： 3 \t     IP地址：10\\.0\\.0\\.7 "
                               "端口：50123\t     时间：") +
                   kTimestamp + "\n     请求：GET /x HTTP/1\\.1\r\n$");
  EXPECT_TRUE(std::regex_search(file, entry)) << file;
  // Position 0 shows that the file still opens with the first entry, which the monitor dropped.
  // The blank after the 1 keeps "# 12 " from matching.
  EXPECT_EQ(file.find("服务器连接 # 1 "), 0u);
}

TEST(ServerLog, ErrorEntryStandsBelowTheRequestAndIsFiveFileLines) {
  TempDir dir;
  CapturingMonitor monitor;
  ServerLog log(monitor, dir.File("loglog.txt"), dir.File("logs/loglogerr.txt"));
  log.LogRequest(1, 1, "GET / HTTP/1.0\r\n", LoggedClient{"0.0.0.0", 0});
  log.LogError("服务器:", "接收超时(Receive timeout)", 0);

  std::vector<std::string> lines = monitor.Lines();
  // Four request lines stay, and five error lines stand below them.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 4, lines.end() - 1),
              ElementsAre("", "WINSOCK错误", "     服务器:",
                          "     错误信息：接收超时(Receive timeout) 错误"));
  EXPECT_THAT(lines.back(), MatchesRegex(std::string("     时间：") + kTimestamp));

  // The entry opens with an empty line, hence the line feed right after the anchor. Error number 0
  // gives the plain ending 错误 with no number.
  std::regex entry(std::string("^\nWINSOCK错误\n     服务器:\n     错误信息：接收超时\\(Receive "
                               "timeout\\) 错误\n     时间：") +
                   kTimestamp + "\n$");
  std::string file = ReadFile(dir.File("logs/loglogerr.txt"));
  EXPECT_TRUE(std::regex_search(file, entry)) << file;
}

TEST(ServerLog, EntriesWrittenAtOnceStayWhole) {
  TempDir dir;
  CapturingMonitor monitor;
  ServerLog log(monitor, dir.File("loglog.txt"), dir.File("loglogerr.txt"));
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs; the log
    // is shared by reference, which is what the test is about.
    writers.emplace_back([&log, t] {
      for (int i = 0; i < 50; ++i) {
        // Each thread writes its own number and 200 copies of its own letter, so a mix of two
        // entries can be recognised.
        log.LogRequest(t, i, "GET /" + std::string(200, static_cast<char>('a' + t)) +
                                 " HTTP/1.0\r\n", LoggedClient{"0.0.0.0", 0});
      }
    });
  }
  // All writers must be done before the file is read, or the count below would fall short.
  for (std::thread& writer : writers) writer.join();
  std::string file = ReadFile(dir.File("loglog.txt"));
  // The back-reference asks for 199 more of the letter just matched, 200 in all, so a request line
  // with foreign bytes inside does not match.
  std::regex entry(std::string("服务器连接 # ([0-7]) [^\n]*\t     时间：") + kTimestamp +
                   "\n     请求：GET /([a-h])\\2{199} HTTP/1\\.0\r\n");
  size_t entries = 0;
  for (std::sregex_iterator it(file.begin(), file.end(), entry), end; it != end; ++it) {
    // Digit and letter must come from the same thread: number 3 goes with 'd', as both are 3 from
    // their start.
    EXPECT_EQ((*it)[1].str()[0] - '0', (*it)[2].str()[0] - 'a');
    ++entries;
  }
  // 8 threads times 50 entries; a torn entry would not match and would lower the count.
  EXPECT_EQ(entries, 400u);
}

// The logs hold what participants send: they are kept from other local users.
TEST(ServerLog, FilesAndTheFoldersMadeForThemAreKeptFromOthers) {
  TempDir dir;
  CapturingMonitor monitor;
  ServerLog log(monitor, dir.File("made/here/loglog.txt"), dir.File("made/err.txt"));
  log.LogRequest(1, 1, "GET / HTTP/1.0\r\n", LoggedClient{"0.0.0.0", 0});
  // The failure puts an entry in the error file too, so both files have been written when their
  // modes are read.
  log.LogFailure("支付错误", "支付通知：", "refused");
  // Modes 0750 and 0640 leave the group reading and everyone else nothing.
  const struct {
    const char* path;
    mode_t mode;
  } cases[] = {
      {"made", 0750}, {"made/here", 0750}, {"made/here/loglog.txt", 0640}, {"made/err.txt", 0640}};
  for (const auto& c : cases) {
    // The word struct is needed: the function stat hides the type of the same name.
    struct stat info {};
    ASSERT_EQ(stat(dir.File(c.path).c_str(), &info), 0) << c.path;
    // st_mode also carries the file type, so only the permission bits are compared.
    EXPECT_EQ(info.st_mode & 0777, c.mode) << c.path;
  }
}

TEST(ServerLog, PersonalNumbersAreMaskedInRequestLines) {
  // A long value keeps its first three and last four characters, with one star for each byte
  // between: the 18 characters of 11010519491231002X become 110, eleven stars and 002X. At seven
  // characters those two ends would show the whole value, so it is starred completely. A listed
  // name counts even inside another parameter's value, as the remark row shows.
  const struct {
    const char* line;
    const char* masked;
  } cases[] = {
      {"GET /protocolenrollin?enrolltelephone=13800138000&telephone2=13900139000&"
       "idcard=11010519491231002X&code=c1 HTTP/1.0\r\n",
       "GET /protocolenrollin?enrolltelephone=138****8000&telephone2=139****9000&"
       "idcard=110***********002X&code=c1 HTTP/1.0\r\n"},
      {"GET /x?idcard=1234567 HTTP/1.0", "GET /x?idcard=******* HTTP/1.0"},      // short
      {"GET /x?idcard= HTTP/1.0", "GET /x?idcard= HTTP/1.0"},                    // empty
      {"GET /x?telephone2", "GET /x?telephone2"},                                // at the end
      {"GET /x?remark=telephone2=13900139000", "GET /x?remark=telephone2=139****9000"},
      {"GET /x?enrollname=Li&group=A HTTP/1.0", "GET /x?enrollname=Li&group=A HTTP/1.0"},
      // Blanks inside a value: the whole value up to "&" or the target's end is masked.
      {"GET /x?idcard=110105 19900307123X HTTP/1.0\r\n",
       "GET /x?idcard=110************123X HTTP/1.0\r\n"},
      {"GET /x?idcard=110 105 1990&code=1 HTTP/1.0", "GET /x?idcard=110*****1990&code=1 HTTP/1.0"},
      {"GET /x?telephone2=139 0013 9000\r\n", "GET /x?telephone2=139******9000\r\n"},  // no version
      {"GET /x?idcard=1234 http/1.1", "GET /x?idcard=**** http/1.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskPersonal(c.line), c.masked) << c.line;

  TempDir dir;
  CapturingMonitor monitor;
  const std::string line = "GET /protocolenrollin?idcard=11010519491231002X HTTP/1.0\r\n";
  ServerLog masking(monitor, dir.File("masked.txt"), dir.File("err.txt"));
  masking.LogRequest(1, 1, line, LoggedClient{"0.0.0.0", 0});
  // The monitor line must equal what MaskPersonal returns, which ties the log to the function
  // checked by the table above.
  EXPECT_EQ(monitor.Lines().back(), "     请求：" + MaskPersonal(line));
  EXPECT_EQ(ReadFile(dir.File("masked.txt")).find("11010519491231002X"), std::string::npos);
  // The last argument turns masking off; the log above left it out and masked, so masking is the
  // default.
  ServerLog as_read(monitor, dir.File("as_read.txt"), dir.File("err.txt"), false);
  as_read.LogRequest(1, 1, line, LoggedClient{"0.0.0.0", 0});
  EXPECT_EQ(monitor.Lines().back(), "     请求：" + line);
}

// A request line cannot split its entry, forge another, or drive the operator's
// terminal: its control bytes show as "\x1b", in the file and in both monitors, masked
// or not. Its own line end stays the line's end.
TEST(ServerLog, ControlBytesInRequestLinesAreShownEscaped) {
  // The literal is split after \x07 because the following b is a hex digit and would be read as
  // part of the escape.
  const std::string line =
      "GET /a\x1b[2J\x07" "b\r     请求：forged&name=1\x0b\x0c HTTP/1.0\r\n";
  // Doubled backslashes stand for the visible four-character escapes, while the closing \r\n is
  // the real line end. The carriage return in the middle becomes \x0d, so the forged text stays on
  // the same line.
  const std::string shown =
      "     请求：GET /a\\x1b[2J\\x07b\\x0d     请求：forged&name=1\\x0b\\x0c HTTP/1.0\r\n";
  for (const bool mask : {true, false}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    CapturingMonitor console;
    // The log writes to the feed and the feed passes lines on to the console, so one request
    // checks both.
    LiveFeed feed(console);
    ServerLog log(feed, dir.File("loglog.txt"), dir.File("err.txt"), mask);
    log.LogRequest(1, 1, line, LoggedClient{"10.0.0.7", 50123});
    EXPECT_EQ(console.Lines().back(), shown);
    EXPECT_EQ(feed.After(0, std::chrono::milliseconds(0)).back().text, shown);
    const std::string file = ReadFile(dir.File("loglog.txt"));
    EXPECT_TRUE(file.ends_with("\n" + shown)) << file;
    // One line feed ends the line with the time and one ends the request; a further one would mean
    // the entry was split.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
    EXPECT_EQ(file.find('\x1b'), std::string::npos);
  }
}

// What outside traffic makes fail, it can make fail thousands of times a second: each
// kind of error entry goes out at most once a second, and the held ones are counted,
// while a flood of one kind leaves every other kind its own entries.
TEST(ServerLog, RepeatedErrorEntriesAreHeldBackByKindAndCounted) {
  TempDir dir;
  CapturingMonitor monitor;
  ServerLog log(monitor, dir.File("loglog.txt"), dir.File("err.txt"));
  // The counts are read before the flood and compared as differences, so their starting values do
  // not matter.
  const uint64_t socket_before = log.HeldEntries(ServerLog::kSocketHeld);
  const uint64_t payment_before = log.HeldEntries(ServerLog::kPaymentHeld);
  constexpr int kFlood = 3000;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kFlood; ++i) {
    log.LogError("服务器:", "接收超时(Receive timeout)", 0);
    // The trade number changes with every call. The limit on refusals below therefore holds only
    // if that number does not make each failure a kind of its own.
    log.LogFailure("支付错误", "支付通知：",
                   "refused (bad signature), out_trade_no LD" + std::to_string(100000 + i));
  }
  // These two share their first words with the flooded entries and differ in what went wrong, so
  // each must get through at once although the flood has just used up its own kind's turn.
  log.LogError("服务器:", "接受连接(Accept)", EMFILE);
  log.LogFailure("支付错误", "支付通知：", "refused (wrong merchant), out_trade_no LD1");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - started).count();

  const std::string file = ReadFile(dir.File("err.txt"));
  // Counts the places where the text occurs, starting each search one byte after the last find.
  auto entries = [&file](const std::string& text) {
    size_t count = 0;
    for (size_t at = file.find(text); at != std::string::npos; at = file.find(text, at + 1)) {
      ++count;
    }
    return count;
  };
  const size_t timeouts = entries("接收超时");
  const size_t refusals = entries("bad signature");
  EXPECT_GE(timeouts, 1u);
  // The duration is cut to whole seconds, so one more entry is allowed: a flood of 0.4 seconds
  // counts as 0 and may write 1, one of 2.3 seconds may write 3.
  EXPECT_LE(timeouts, static_cast<size_t>(seconds) + 1);
  EXPECT_LE(refusals, static_cast<size_t>(seconds) + 1);
  EXPECT_EQ(entries("接受连接(Accept)"), 1u);
  EXPECT_EQ(entries("wrong merchant"), 1u);
  // Every call is either written or counted as held: with 1 timeout entry in the file, 2999 must
  // be held.
  EXPECT_EQ(log.HeldEntries(ServerLog::kSocketHeld) - socket_before, kFlood - timeouts);
  EXPECT_EQ(log.HeldEntries(ServerLog::kPaymentHeld) - payment_before, kFlood - refusals);
  // An error entry takes five monitor lines, and the 2 stands for the accept and wrong merchant
  // entries. Held entries must not reach the monitor either.
  EXPECT_LE(monitor.Lines().size(), 5 * (timeouts + refusals + 2));

  // The next entry of a kind tells how many of it were held back since its last one.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  log.LogError("服务器:", "接收超时(Receive timeout)", 0);
  EXPECT_THAT(ReadFile(dir.File("err.txt")),
              ::testing::HasSubstr("     错误信息：接收超时(Receive timeout) 错误 (" +
                                   std::to_string(kFlood - timeouts) +
                                   " more since the last entry)\n"));
}

// The real server, its idle clients all timing out together: one socket error entry, the
// rest counted.
TEST(ServerLog, IdleConnectionsTimingOutDoNotFloodTheErrorLog) {
  TempDir dir;
  Config config = testing::TestConfig(dir.Path());
  // One second of silence is enough for the server to give up on a client.
  config.server.read_timeout_s = 1;
  testing::TestServer server(config);
  ASSERT_TRUE(server.Started());
  const uint64_t held_before = server.State().log.HeldEntries(ServerLog::kSocketHeld);
  constexpr size_t kIdle = 200;
  std::vector<std::unique_ptr<testing::TcpClient>> idle;
  for (size_t i = 0; i < kIdle; ++i) {
    // Keeping the clients in the vector keeps their connections open and silent until the server
    // ends them.
    idle.push_back(std::make_unique<testing::TcpClient>(server.Port()));
  }
  // The server must end each connection before the client's own, much longer wait runs out. Once
  // the loop is through, all the time-outs have happened.
  for (auto& client : idle) EXPECT_FALSE(client->ReadAll(10000).timed_out);

  const std::string errors = ReadFile(config.log.errors);
  size_t entries = 0;
  for (size_t at = errors.find("接收超时"); at != std::string::npos;
       at = errors.find("接收超时", at + 1)) {
    ++entries;
  }
  EXPECT_GE(entries, 1u);
  // The time-outs may spread over a little more than a second, which lets a second entry through.
  EXPECT_LE(entries, 2u) << errors;
  // Written and held entries must add up to the 200 clients: 1 written means 199 held.
  EXPECT_EQ(server.State().log.HeldEntries(ServerLog::kSocketHeld) - held_before,
            kIdle - entries);
}

// MariaDB's text for a refused statement quotes the statement's values: the error log
// file keeps it, the monitors (the console and the status page's feed, which anyone at
// the console or with the admin port sees) show the error number only. Other failures
// show whole.
TEST(ServerLog, MonitorsShowAStatementFailureByItsNumberOnly) {
  TempDir dir;
  CapturingMonitor console;
  LiveFeed feed(console);
  ServerLog log(feed, dir.File("loglog.txt"), dir.File("err.txt"));
  // The backslashes are doubled, so the text holds the printed characters \xFF and not the bytes
  // themselves.
  const std::string text =
      "Incorrect string value: '\\xFF\\xFE\\xE5\\xBC\\xA0' for column "
      "`competition`.`location`.`openid` at row 1";
  log.LogFailure(kDatabaseFailure, "语句：", StatementFailureMessage(1366, text));
  log.LogFailure(kDatabaseFailure, "连接：", "Can't connect to server on '127.0.0.1' (111)");

  const std::vector<std::string> lines = console.Lines();
  ASSERT_EQ(lines.size(), 10u);
  // An entry is an empty line, title, label, message and time, so the messages of the two entries
  // are at 3 and 3 + 5 = 8.
  EXPECT_EQ(lines[3], "     错误信息：error 1366 (the database's text is in the error log)");
  EXPECT_EQ(lines[8], "     错误信息：Can't connect to server on '127.0.0.1' (111)");
  for (const LiveFeed::Line& line : feed.After(0, std::chrono::milliseconds(0))) {
    // "xFE" occurs only in the database's text, so finding it in the feed would mean that the
    // quoted value got through.
    EXPECT_EQ(line.text.find("xFE"), std::string::npos) << line.text;
  }
  EXPECT_THAT(ReadFile(dir.File("err.txt")),
              ::testing::HasSubstr("     错误信息：error 1366: " + text + "\n"));
}

TEST(ServerLog, FailuresAndNotesTakeTheirOwnEntries) {
  TempDir dir;
  CapturingMonitor monitor;
  ServerLog log(monitor, dir.File("loglog.txt"), dir.File("loglogerr.txt"));
  log.LogFailure("支付错误", "对账：", "not confirmed (unknown trade), out_trade_no T1");
  log.LogNote("reconcile: 1 open, 1 asked, 1 paid, 0 refused, 0 failed");
  // A failure has the same five-line shape as a socket error, with the caller's title in the
  // second line and the message without the ending 错误.
  std::regex failure(std::string("^\n支付错误\n     对账：\n     错误信息：not confirmed \\(unknown "
                                 "trade\\), out_trade_no T1\n     时间：") +
                     kTimestamp + "\n$");
  EXPECT_TRUE(std::regex_search(ReadFile(dir.File("loglogerr.txt")), failure));
  // A note goes to the request log as a single line: its text, a tab and the time.
  std::regex note(std::string("^reconcile: 1 open, 1 asked, 1 paid, 0 refused, 0 failed\t     时间：") +
                  kTimestamp + "\n$");
  EXPECT_TRUE(std::regex_search(ReadFile(dir.File("loglog.txt")), note));
}

}  // namespace
}  // namespace ludora

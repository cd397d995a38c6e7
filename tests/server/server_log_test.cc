// Request and error entries, in the monitor and in their files.
#include "server/server_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <thread>

#include "support/temp_dir.h"
#include "support/test_server.h"

namespace ludora {
namespace {

using testing::CapturingMonitor;
using testing::ReadFile;
using testing::TempDir;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Three blanks stand between date and time. Uses only bracket ranges and counts, because both
// std::regex and the gMock matcher have to understand it.
const char* const kTimestamp = "[0-9]{4}-[0-9]{2}-[0-9]{2}   [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}";

// The monitor shows the latest request alone, while the file keeps them all.
TEST(ServerLog, RequestEntryReplacesTheMonitorAndTakesTwoFileLines) {
  TempDir dir;
  CapturingMonitor monitor;
  // The log folder does not exist yet: the log creates it.
  ServerLog log(monitor, dir.File("new/folder/loglog.txt"), dir.File("err.txt"));
  CSocketAddress peer("10.0.0.7", 50123);
  log.LogRequest(1, 1, "GET /first HTTP/1.0\r\n", peer);
  log.LogRequest(12, 3, "GET /x HTTP/1.1\r\n", peer);

  std::vector<std::string> lines = monitor.Lines();
  // Four lines after two requests, not eight: the second entry took the place of the first.
  // Asserted, as the lines are indexed below.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "服务器连接 # 12 \t\t当前工作线程数 ： 3 ");
  EXPECT_EQ(lines[1], "     IP地址：10.0.0.7 端口：50123");
  EXPECT_THAT(lines[2], MatchesRegex(std::string("     时间：") + kTimestamp));
  // The request is kept as it was read, with its own line ending.
  EXPECT_EQ(lines[3], "     请求：GET /x HTTP/1.1\r\n");

  std::string file = ReadFile(dir.File("new/folder/loglog.txt"));
  // In the file the first three monitor lines are joined by tabs into one, and the request follows
  // on the second. The dollar sign holds the entry to the end of the file.
  std::regex entry(std::string("服务器连接 # 12 \t\t当前工作线程数 ： 3 \t     IP地址：10\\.0\\.0\\.7 "
                               "端口：50123\t     时间：") +
                   kTimestamp + "\n     请求：GET /x HTTP/1\\.1\r\n$");
  EXPECT_TRUE(std::regex_search(file, entry)) << file;
  // The first request still opens the file, so the second was added after it.
  EXPECT_EQ(file.find("服务器连接 # 1 "), 0u);
}

// An error does not clear the monitor as a request does, so the request it belongs to stays in
// view above it.
TEST(ServerLog, ErrorEntryStandsBelowTheRequestAndIsFiveFileLines) {
  TempDir dir;
  CapturingMonitor monitor;
  ServerLog log(monitor, dir.File("loglog.txt"), dir.File("logs/loglogerr.txt"));
  log.LogRequest(1, 1, "GET / HTTP/1.0\r\n", CSocketAddress());
  log.LogError("服务器:", CBlockSocketException("接收超时(Receive timeout)", 0));

  std::vector<std::string> lines = monitor.Lines();
  // Four lines of the request and five of the error, the first of which is empty.
  ASSERT_EQ(lines.size(), 9u);
  // Skips the request's four lines and leaves out the last, whose time changes and is matched by
  // pattern below.
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 4, lines.end() - 1),
              ElementsAre("", "WINSOCK错误", "     服务器:",
                          "     错误信息：接收超时(Receive timeout) 错误"));
  EXPECT_THAT(lines.back(), MatchesRegex(std::string("     时间：") + kTimestamp));

  std::regex entry(std::string("^\nWINSOCK错误\n     服务器:\n     错误信息：接收超时\\(Receive "
                               "timeout\\) 错误\n     时间：") +
                   kTimestamp + "\n$");
  std::string file = ReadFile(dir.File("logs/loglogerr.txt"));
  EXPECT_TRUE(std::regex_search(file, entry)) << file;
}

// Each thread writes its own number and 200 copies of its own letter, so a piece of another
// thread's entry would show: thread 3 writes only 3 and "d".
TEST(ServerLog, EntriesWrittenAtOnceStayWhole) {
  TempDir dir;
  CapturingMonitor monitor;
  ServerLog log(monitor, dir.File("loglog.txt"), dir.File("loglogerr.txt"));
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&log, t] {
      for (int i = 0; i < 50; ++i) {
        log.LogRequest(t, i, "GET /" + std::string(200, static_cast<char>('a' + t)) +
                                 " HTTP/1.0\r\n", CSocketAddress());
      }
    });
  }
  // All writers must be done before the file is read, or the count below would fall short.
  for (std::thread& writer : writers) writer.join();
  std::string file = ReadFile(dir.File("loglog.txt"));
  // The back reference asks for the same letter 199 more times, so a request line broken by
  // another entry does not match.
  std::regex entry(std::string("服务器连接 # ([0-7]) [^\n]*\t     时间：") + kTimestamp +
                   "\n     请求：GET /([a-h])\\2{199} HTTP/1\\.0\r\n");
  size_t entries = 0;
  for (std::sregex_iterator it(file.begin(), file.end(), entry), end; it != end; ++it) {
    // The heading and the request line must come from the same thread: 3 goes with "d", both
    // giving 3.
    EXPECT_EQ((*it)[1].str()[0] - '0', (*it)[2].str()[0] - 'a');
    ++entries;
  }
  // Eight threads with 50 entries each. A mixed or lost entry does not match and lowers the count.
  EXPECT_EQ(entries, 400u);
}

// The logs hold what participants send: they are kept from other local users.
TEST(ServerLog, FilesAndTheFoldersMadeForThemAreKeptFromOthers) {
  TempDir dir;
  CapturingMonitor monitor;
  ServerLog log(monitor, dir.File("made/here/loglog.txt"), dir.File("made/err.txt"));
  // One entry for each of the two logs, so that both have been written to before their modes are
  // read.
  log.LogRequest(1, 1, "GET / HTTP/1.0\r\n", CSocketAddress());
  log.LogFailure("支付错误", "支付通知：", "refused");
  const struct {
    const char* path;
    // Nothing for others in any row: the group may enter and list the folders and read the files,
    // but not write.
    mode_t mode;
  } cases[] = {
      {"made", 0750}, {"made/here", 0750}, {"made/here/loglog.txt", 0640}, {"made/err.txt", 0640}};
  for (const auto& c : cases) {
    struct stat info {};
    ASSERT_EQ(stat(dir.File(c.path).c_str(), &info), 0) << c.path;
    // Drops the bits for the kind of file, which st_mode holds as well.
    EXPECT_EQ(info.st_mode & 0777, c.mode) << c.path;
  }
}

// A value keeps its first three and last four characters: 11 digits become 138****8000. One of
// seven would be shown whole that way, so it is masked entirely. The field name counts wherever it
// stands, even inside the value of another field.
TEST(ServerLog, PersonalNumbersAreMaskedInRequestLines) {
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
  };
  for (const auto& c : cases) EXPECT_EQ(MaskPersonal(c.line), c.masked) << c.line;

  TempDir dir;
  CapturingMonitor monitor;
  const std::string line = "GET /protocolenrollin?idcard=11010519491231002X HTTP/1.0\r\n";
  // Masking is on unless the last argument says otherwise, and it covers the monitor and the file
  // alike.
  ServerLog masking(monitor, dir.File("masked.txt"), dir.File("err.txt"));
  masking.LogRequest(1, 1, line, CSocketAddress());
  EXPECT_EQ(monitor.Lines().back(), "     请求：" + MaskPersonal(line));
  EXPECT_EQ(ReadFile(dir.File("masked.txt")).find("11010519491231002X"), std::string::npos);
  // The false turns masking off, and the line is then shown just as it came.
  ServerLog as_read(monitor, dir.File("as_read.txt"), dir.File("err.txt"), false);
  as_read.LogRequest(1, 1, line, CSocketAddress());
  EXPECT_EQ(monitor.Lines().back(), "     请求：" + line);
}

// A failure takes the five-line form of an error, with its heading and label chosen by the caller,
// and goes to the error file. A note is a single line in the request file, with the time after a
// tab.
TEST(ServerLog, FailuresAndNotesTakeTheirOwnEntries) {
  TempDir dir;
  CapturingMonitor monitor;
  ServerLog log(monitor, dir.File("loglog.txt"), dir.File("loglogerr.txt"));
  log.LogFailure("支付错误", "对账：", "not confirmed (unknown trade), out_trade_no T1");
  log.LogNote("reconcile: 1 open, 1 asked, 1 paid, 0 refused, 0 failed");
  // Anchored at both ends, so the entry must be all that the error file holds; the note went
  // elsewhere.
  std::regex failure(std::string("^\n支付错误\n     对账：\n     错误信息：not confirmed \\(unknown "
                                 "trade\\), out_trade_no T1\n     时间：") +
                     kTimestamp + "\n$");
  EXPECT_TRUE(std::regex_search(ReadFile(dir.File("loglogerr.txt")), failure));
  std::regex note(std::string("^reconcile: 1 open, 1 asked, 1 paid, 0 refused, 0 failed\t     时间：") +
                  kTimestamp + "\n$");
  EXPECT_TRUE(std::regex_search(ReadFile(dir.File("loglog.txt")), note));
}

}  // namespace
}  // namespace ludora

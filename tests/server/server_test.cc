// The real server on a free port, talked to over real sockets: routing, replies, the
// logs, time-outs, the worker bound and the stop.
#include "server/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>
#include <utility>

#include "handlers/command_table.h"
#include "server/reply.h"
#include "support/http_client.h"
#include "support/tcp_table.h"
#include "support/test_server.h"
#include "support/wait_until.h"

namespace ludora {
namespace {

using testing::Exchange;
using testing::Get;
using testing::RawReply;
using testing::ReadFile;
using testing::Split;
using testing::TcpClient;
using testing::TempDir;
using testing::TestServer;

// Every word of the command table answers with itself, so a test sees which entry was
// chosen.
RouteTable AllWordsEcho() {
  std::vector<Command> commands;
  for (const CommandRow& row : CommandTable()) {
    const std::string body = "{\"word\":\"" + std::string(row.word) + "\"}";
    // The handler holds its own copy of body, because it runs long after this pass of the loop has
    // ended. The other columns go over unchanged, so each entry keeps the settings of its row.
    commands.push_back({row.word,
                        [body](Request& request) {
                          SendReply(request.reply, body, ReplyDateNow());
                          return Outcome::kReplied;
                        },
                        row.upstream, row.writes, row.logs_in, row.one_file});
  }
  return RouteTable(commands);
}

// A body that is not in the echo form comes back whole, so a failed comparison prints what the
// server really sent. For {"word":"mreportin"} the result is mreportin.
std::string WordOf(const RawReply& reply) {
  std::smatch match;
  // The match results point into the string they were made from, so the body needs a name that
  // lives until the return.
  std::string body = Split(reply.bytes).body;
  if (!std::regex_match(body, match, std::regex("\\{\"word\":\"(.*)\"\\}"))) return body;
  return match[1];
}

// A new fixture is built for each test, so a test may change config_ without touching the next
// one. dir_ must stay declared before config_: members are initialised in that order, and the
// configuration is made from the directory's path.
class ServerTest : public ::testing::Test {
 protected:
  TempDir dir_;
  Config config_ = testing::TestConfig(dir_.Path());
};

TEST_F(ServerTest, RoutesByTheFirstWordOfTheTableAndAnswersOnlyGet) {
  TestServer server(config_, AllWordsEcho());
  ASSERT_TRUE(server.Started());
  // An empty word means that the connection must close without a single byte. In the request with
  // protocolgrouplist before protocoltrackname the later word is expected, so the position in the
  // request does not decide. The "=" belongs to the word, which is why protocolcompetitionname3=
  // is not taken for protocolcompetitionname=.
  const std::pair<const char*, const char*> cases[] = {
      {"GET /protocolcompetitionname=& HTTP/1.0\r\n\r\n", "protocolcompetitionname="},
      {"GET /protocolcompetitionname3=& HTTP/1.0\r\n\r\n", "protocolcompetitionname3="},
      {"GET /enrollcheck=&code=x& HTTP/1.0\r\n\r\n", "enrollcheck="},
      {"GET /enrollcheck3=&code=x& HTTP/1.0\r\n\r\n", "enrollcheck3="},
      {"GET /protocolgrouplist?x=protocoltrackname& HTTP/1.0\r\n\r\n", "protocoltrackname"},
      {"GET /protocolopenid?code=a&name=mreportin& HTTP/1.0\r\n\r\n", "mreportin"},
      {"get /protocoltrackname HTTP/1.0\r\n\r\n", "protocoltrackname"},
      {"GeT /protocoltrackname HTTP/1.0\r\n", "protocoltrackname"},
      {"POST /protocoltrackname HTTP/1.0\r\n\r\n", ""},
      {"HEAD /protocoltrackname HTTP/1.0\r\n\r\n", ""},
      {"GET /protocoltrackname\r\n\r\n", ""},
      {"GET /nothing-here HTTP/1.0\r\n\r\n", ""},
      {"\r\n", ""},
  };
  for (const auto& [request, word] : cases) {
    RawReply reply = Exchange(server.Port(), request);
    // Zero bytes would also be the result of a reset or of a client that gave up waiting. Ruling
    // out both leaves an orderly close by the server.
    EXPECT_FALSE(reply.reset) << request;
    EXPECT_FALSE(reply.timed_out) << request;
    if (*word == '\0') {
      EXPECT_EQ(reply.bytes, "") << request;
    } else {
      EXPECT_EQ(WordOf(reply), word) << request;
    }
  }
}

TEST_F(ServerTest, MatchedWordWithoutHandlerIsClosedWithoutReply) {
  TestServer server(config_, testing::OnlyRoutes({}));
  RawReply reply = Get(server.Port(), "/protocolcompetitionname=&");
  EXPECT_EQ(reply.bytes, "");
  EXPECT_FALSE(reply.reset);
}

// The body is 9 bytes long, the Content-Length that other tests look for; change both together.
Outcome EmptyList(Request& request) {
  SendReply(request.reply, "{\"pn\":[]}", ReplyDateNow());
  return Outcome::kReplied;
}

// Sends nothing, so the request's outcome in the log is the only trace it leaves.
Outcome GiveUp(Request&) { return Outcome::kGaveUp; }

Outcome ChineseWithStartDate(Request& request) {
  SendReply(request.reply, "{\"name\":\"夫妻\"}", request.worker_start_date);
  return Outcome::kReplied;
}

TEST_F(ServerTest, JsonReplyHeaderAndBodyByteForByte) {
  RouteTable routes = testing::OnlyRoutes(
      {{"protocolcompetitionname=", EmptyList}, {"protocoltrackname", ChineseWithStartDate}});
  TestServer server(config_, routes);

  std::string reply = Get(server.Port(), "/protocolcompetitionname=&").bytes;
  // The match has to cover the whole reply, so an extra header or a stray byte after the body
  // fails it. The date written by ReplyDateNow has no space after the weekday's comma, as in
  // "Sun,01".
  EXPECT_TRUE(std::regex_match(
      reply, std::regex("HTTP/1\\.0 200 OK\r\nServer: ReZuvore Server\r\n"
                        "Date: (Sun|Mon|Tue|Wed|Thu|Fri|Sat),[0-3][0-9] "
                        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) 20[0-9]{2} "
                        "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] GMT\r\n"
                        "Content-Type: text/html\r\nAccept-Ranges: bytes\r\n"
                        "Content-Length: 9\r\n\r\n\\{\"pn\":\\[\\]\\}")))
      << reply;

  // The worker's start date uses the file format, and lengths count bytes.
  std::string chinese = Get(server.Port(), "/protocoltrackname").bytes;
  EXPECT_TRUE(std::regex_search(chinese, std::regex("\r\nDate: [A-Z][a-z]{2}, [0-3][0-9] ")))
      << chinese;
  // Nine bytes stand before the name, two after it, and each of the two characters takes three in
  // UTF-8: 9 + 6 + 2 = 17. Counting characters would give 13.
  EXPECT_THAT(chinese, ::testing::HasSubstr("Content-Length: 17\r\n\r\n{\"name\":\"夫妻\"}"));
}

TEST_F(ServerTest, EveryRequestIsLoggedInFileAndMonitor) {
  TestServer server(config_, testing::OnlyRoutes({}));
  EXPECT_THAT(server.Monitor().History(), ::testing::Contains("HTTP服务器开始工作！"));
  Get(server.Port(), "/first");
  Exchange(server.Port(), "GET /x HTTP/1.1\r\n\r\n");

  std::vector<std::string> lines = server.Monitor().Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], ::testing::MatchesRegex("服务器连接 # 2 \t\t当前工作线程数 ： [1-9] "));
  EXPECT_THAT(lines[1], ::testing::MatchesRegex("     IP地址：127\\.0\\.0\\.1 端口：[0-9]+"));
  // The request line is logged with its own line ending but without the blank line that followed
  // it.
  EXPECT_EQ(lines[3], "     请求：GET /x HTTP/1.1\r\n");

  std::string file = ReadFile(config_.log.requests);
  // The pattern starts at the beginning of the file and runs into the heading of # 2, so the first
  // request's result must be written before the second entry begins.
  EXPECT_TRUE(std::regex_search(
      file, std::regex("^服务器连接 # 1 \t\t当前工作线程数 ： [1-9] \t     IP地址：127\\.0\\.0\\.1 "
                       "端口：[0-9]+\t     时间：[0-9-]{10}   [0-9:]{8}\\.[0-9]{3}\n"
                       "     请求：GET /first HTTP/1\\.0\r\n"
                       "     结果：# 1 closed no-reply, 0 bytes, [0-9]+ ms\n服务器连接 # 2 ")))
      << file;
}

// Each request's end says what it came to: in the text log one more line, in the JSON
// log the whole request as one object. A word nothing serves ends "no-reply", a handler
// that gave up "gave-up".
TEST_F(ServerTest, EachRequestEndsWithItsOutcome) {
  RouteTable routes = testing::OnlyRoutes(
      {{"protocolcompetitionname=", EmptyList}, {"protocolgrouplist", GiveUp}});
  {
    TestServer server(config_, routes);
    Get(server.Port(), "/protocolcompetitionname=&");
    Get(server.Port(), "/nothing");
    Get(server.Port(), "/protocolgrouplist");
    // The file is read only after the server has stopped and gone, because the pattern for # 3
    // wants its result to be the very last line.
    server.Stop();
  }
  std::string file = ReadFile(config_.log.requests);
  EXPECT_TRUE(std::regex_search(file, std::regex("\n     结果：# 1 replied, [1-9][0-9]* bytes, [0-9]+ ms\n")))
      << file;
  EXPECT_TRUE(std::regex_search(file, std::regex("\n     结果：# 2 closed no-reply, 0 bytes, [0-9]+ ms\n")))
      << file;
  EXPECT_TRUE(std::regex_search(file, std::regex("\n     结果：# 3 closed gave-up, 0 bytes, [0-9]+ ms\n$")))
      << file;

  config_.log.format = "json";
  // A file of its own keeps the text lines above out of the JSON check, which must match the file
  // from end to end. The new server counts its connections from 1 again.
  config_.log.requests = config_.log.requests + ".json";
  {
    TestServer server(config_, routes);
    Get(server.Port(), "/protocolcompetitionname=&idcard=11010519491231002X&");
    server.Stop();
  }
  file = ReadFile(config_.log.requests);
  // The card number must be masked in the log: of its 18 characters the first 3 and the last 4
  // stay and 11 become stars, so the length is kept. One object and one newline are all the file
  // may hold.
  EXPECT_TRUE(std::regex_match(
      file, std::regex("\\{\"time\":\"[0-9-]{10}   [0-9:.]{12}\",\"connection\":1,\"workers\":1,"
                       "\"client\":\"127\\.0\\.0\\.1\",\"port\":[0-9]+,"
                       "\"request\":\"GET /protocolcompetitionname=&idcard=110\\*{11}002X& HTTP/1\\.0\","
                       "\"outcome\":\"replied\",\"reason\":\"\",\"bytes\":[1-9][0-9]*,\"ms\":[0-9]+\\}\n")))
      << file;
}

TEST_F(ServerTest, SilentClientTimesOutWhileAnotherIsServedAtOnce) {
  RouteTable routes = testing::OnlyRoutes({{"protocolcompetitionname=", EmptyList}});
  TestServer server(config_, routes);

  // Connects first and sends nothing, so the server already has a client to wait for when the
  // second one comes.
  TcpClient silent(server.Port());
  auto started = std::chrono::steady_clock::now();
  RawReply served = Get(server.Port(), "/protocolcompetitionname=&");
  auto served_after = std::chrono::steady_clock::now() - started;
  EXPECT_THAT(served.bytes, ::testing::EndsWith("{\"pn\":[]}"));
  EXPECT_LT(served_after, std::chrono::seconds(config_.server.read_timeout_s));

  // Returns when the server closes the connection. timed_out must be false, or it was the client's
  // own patience that ran out and not the server's time limit.
  RawReply nothing = silent.ReadAll();
  EXPECT_EQ(nothing.bytes, "");
  EXPECT_FALSE(nothing.timed_out);
  std::string errors = ReadFile(config_.log.errors);
  EXPECT_THAT(errors, ::testing::HasSubstr(
                          "\nWINSOCK错误\n     服务器:\n     错误信息：接收超时(Receive timeout) 错误\n"));
  // Only the served request has a request entry.
  std::string requests = ReadFile(config_.log.requests);
  // The first and the last place of the heading are the same only when it does not occur twice.
  EXPECT_EQ(requests.find("服务器连接 #"), requests.rfind("服务器连接 #"));
}

TEST_F(ServerTest, LineLongerThanTheReadBufferIsAnErrorWithoutRequestEntry) {
  TestServer server(config_, AllWordsEcho());
  RawReply reply =
      Exchange(server.Port(), "GET /protocoltrackname" + std::string(1200, 'a') + " HTTP/1.0\r\n");
  EXPECT_EQ(reply.bytes, "");
  EXPECT_THAT(ReadFile(config_.log.errors),
              ::testing::HasSubstr("     错误信息：获取头部信息(ReadHeaderLine) 错误\n"));
  EXPECT_EQ(ReadFile(config_.log.requests), "");
}

TEST_F(ServerTest, ReplyArrivesWholeAlthoughHeaderLinesStayUnread) {
  RouteTable routes = testing::OnlyRoutes({{"protocolcompetitionname=", EmptyList}});
  TestServer server(config_, routes);
  std::string headers;
  for (int i = 0; i < 60; ++i) {
    headers += "X-Filler-" + std::to_string(i) + ": " + std::string(40, 'f') + "\r\n";
  }
  // The loop makes 10 lines of 54 bytes and 50 of 55, 3290 bytes in all.
  ASSERT_GT(headers.size(), 1000u);
  // Whether a reset overtakes the reply depends on timing, so one good round would prove little.
  for (int attempt = 0; attempt < 10; ++attempt) {
    // The header lines arrive after the server has answered the request line: closing
    // on them unread would reset the connection and destroy the reply before it is read.
    TcpClient client(server.Port());
    client.Send("GET /protocolcompetitionname=& HTTP/1.0\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    client.Send(headers + "\r\n");
    // Gives a reset time to arrive before the client starts to read.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    RawReply reply = client.ReadAll();
    EXPECT_FALSE(reply.reset);
    EXPECT_THAT(reply.bytes, ::testing::EndsWith("Content-Length: 9\r\n\r\n{\"pn\":[]}"));
  }
}

TEST_F(ServerTest, StopEndsAcceptingButLetsARequestInFlightFinish) {
  RouteTable routes = testing::OnlyRoutes({{"protocolcompetitionname=", EmptyList}});
  // Long enough for the half-sent request line to survive the wait and the stop below.
  config_.server.read_timeout_s = 5;
  TestServer server(config_, routes);
  int port = server.Port();

  TcpClient slow(port);
  slow.Send("GET /protocolcompetitionname=&");
  // In flight once accepted: a connection still in the listen queue at the stop never is.
  ASSERT_TRUE(testing::WaitUntil([port] { return testing::AcceptedConnections(port) == 1; }));
  // Stop has to return while this request is still incomplete, since the rest of its line is sent
  // further down by this same thread.
  server.Stop();
  EXPECT_THROW(TcpClient late(port), std::runtime_error);

  slow.Send(" HTTP/1.0\r\n\r\n");
  RawReply reply = slow.ReadAll();
  EXPECT_THAT(reply.bytes, ::testing::EndsWith("{\"pn\":[]}"));
  EXPECT_TRUE(WaitForWorkers(server.State(), std::chrono::seconds(10)));
}

Outcome SlowEmptyList(Request& request) {
  // Keeps each worker busy long enough for clients to pile up at the bound: 200 requests over 4
  // workers at 20 ms take at least 1000 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return EmptyList(request);
}

TEST_F(ServerTest, WorkerBoundHoldsUnderTwoHundredSimultaneousClients) {
  constexpr int kClients = 200;
  RouteTable routes = testing::OnlyRoutes({{"protocolcompetitionname=", SlowEmptyList}});
  config_.server.max_workers = 4;
  config_.server.backlog = 64;
  // Clients may wait a good while for their turn under this load, so the time limits here and in
  // the client threads are generous.
  config_.server.read_timeout_s = 30;
  TestServer server(config_, routes);

  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&server, &answered] {
      RawReply reply = Get(server.Port(), "/protocolcompetitionname=&", 60000);
      if (reply.bytes.ends_with("{\"pn\":[]}")) ++answered;
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(answered, kClients);

  std::string requests = ReadFile(config_.log.requests);
  // The second number is the count of workers at the moment the entry was written, which must not
  // pass max_workers in any entry.
  std::regex entry("服务器连接 # ([0-9]+) \t\t当前工作线程数 ： ([0-9]+) ");
  int entries = 0;
  for (std::sregex_iterator it(requests.begin(), requests.end(), entry), end; it != end; ++it) {
    EXPECT_LE(std::stoi((*it)[2]), 4);
    ++entries;
  }
  EXPECT_EQ(entries, kClients);
}

// One-file replies are sent from the loop's thread while the store is quick. Once it is
// not, they must go to the workers: a reply that hangs on the store would otherwise hold
// up every other client of the port.
TEST_F(ServerTest, AStoreGoneSlowNoLongerHoldsUpThePort) {
  // Static, so that the handler and the wait's condition reach them without a capture; atomic,
  // because the test and the server's threads share them.
  static std::atomic<int> delay_ms{0};
  static std::atomic<bool> picture_started{false};
  static std::atomic<bool> picture_done{false};
  RouteTable routes = testing::OnlyRoutes(
      {{"protocolcompetitionname=", EmptyList},
       {"protocoldownloadpicbig=", [](Request& request) {
          picture_started = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
          SendReply(request.reply, "{}", ReplyDateNow());
          picture_done = true;
          return Outcome::kReplied;
        }}});
  TestServer server(config_, routes);
  const std::string picture = "/protocoldownloadpicbig=1&";

  // Replies a little slow, one after another, as from a cold disk.
  delay_ms = 30;
  // Each reply is complete before the next request goes out, so the server has seen three slow
  // ones before the hanging one comes.
  for (int i = 0; i < 3; ++i) ASSERT_THAT(Get(server.Port(), picture).bytes, ::testing::EndsWith("{}"));

  // Now one that hangs: the list must not wait for it.
  delay_ms = 5000;
  // The three replies above left both flags true. Without the reset the wait would end at once and
  // the check of picture_done would fail.
  picture_started = false;
  picture_done = false;
  std::thread hanging([&] { Get(server.Port(), picture, 20000); });
  ASSERT_TRUE(testing::WaitUntil([] { return picture_started.load(); }, std::chrono::seconds(10)));
  // This limit is longer than the 5000 ms hang, so a list that was held up would still arrive, but
  // with picture_done already true.
  const RawReply list = Get(server.Port(), "/protocolcompetitionname=&", 20000);
  EXPECT_FALSE(picture_done) << "the list waited for the hanging picture";
  EXPECT_THAT(list.bytes, ::testing::EndsWith("{\"pn\":[]}"));
  hanging.join();
}

}  // namespace
}  // namespace ludora

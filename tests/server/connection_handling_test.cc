// How the server holds up against clients that do not behave: silent and trickling
// clients, clients that never read their reply, more clients than the connection bound,
// and a stalled upstream holding handlers. None of them may keep others from being
// served. The real server on a free port, real sockets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "metrics/process_metrics.h"
#include "server/reply.h"
#include "server/worker_pool.h"
#include "support/http_client.h"
#include "support/tcp_table.h"
#include "support/test_server.h"
#include "support/wait_until.h"

namespace ludora {
namespace {

using testing::Exchange;
using testing::Get;
using testing::OnlyRoutes;
using testing::RawReply;
using testing::ReadFile;
using testing::TcpClient;
using testing::TempDir;
using testing::TestServer;
using ::testing::EndsWith;
using ::testing::HasSubstr;

Outcome EmptyList(Request& request) {
  SendReply(request.reply, "{\"pn\":[]}", ReplyDateNow());
  return Outcome::kReplied;
}

// A reply far larger than the socket buffers of a client that never reads.
Outcome HugeReply(Request& request) {
  SendReply(request.reply, std::string(32 * 1024 * 1024, 'x'), ReplyDateNow());
  return Outcome::kReplied;
}

// Handlers that stand for a stalled database: they wait until the test opens the gate.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened_cv;
  bool opened = false;
  std::atomic<int> waiting{0};

  void Wait() {
    ++waiting;
    std::unique_lock<std::mutex> hold(mutex);
    opened_cv.wait(hold, [this] { return opened; });
  }
  void Open() {
    std::lock_guard<std::mutex> hold(mutex);
    opened = true;
    opened_cv.notify_all();
  }
};
Gate* stalled_database = nullptr;

Outcome StalledDatabaseList(Request& request) {
  stalled_database->Wait();
  return EmptyList(request);
}

class ConnectionHandlingTest : public ::testing::Test {
 protected:
  TempDir dir_;
  Config config_ = testing::TestConfig(dir_.Path());
};

// Waiting clients are held by the event loop, not by workers: with two workers and
// hundreds of silent connections open, an ordinary request is still answered.
TEST_F(ConnectionHandlingTest, SilentConnectionsHoldNoWorker) {
  config_.server.max_workers = 2;
  config_.server.read_timeout_s = 60;
  TestServer server(config_, OnlyRoutes({{"protocolcompetitionname=", EmptyList}}));
  std::vector<std::unique_ptr<TcpClient>> silent;
  for (int i = 0; i < 300; ++i) silent.push_back(std::make_unique<TcpClient>(server.Port()));
  RawReply reply = Get(server.Port(), "/protocolcompetitionname=&");
  EXPECT_THAT(reply.bytes, EndsWith("{\"pn\":[]}"));
}

// The read time-out bounds the whole request line, so sending a byte now and then does
// not keep a connection open for ever.
TEST_F(ConnectionHandlingTest, TricklingClientIsCutAtTheLineDeadline) {
  config_.server.read_timeout_s = 1;
  TestServer server(config_, OnlyRoutes({{"protocolcompetitionname=", EmptyList}}));
  TcpClient trickle(server.Port());
  const std::string line = "GET /protocolcompetitionname=& HTTP/1.0\r\n";
  const auto started = std::chrono::steady_clock::now();
  bool cut = false;
  for (char byte : line) {
    try {
      trickle.Send(std::string(1, byte));
    } catch (const std::exception&) {
      cut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(3)) break;
  }
  RawReply reply = trickle.ReadAll();
  EXPECT_EQ(reply.bytes, "");
  EXPECT_TRUE(cut || reply.reset || !reply.timed_out);
  EXPECT_THAT(ReadFile(config_.log.errors), HasSubstr("接收超时(Receive timeout) 错误"));
}

// At the connection bound, the client that has been silent longest gives way to a new one.
TEST_F(ConnectionHandlingTest, ConnectionBoundMakesTheOldestSilentClientGiveWay) {
  config_.server.max_connections = 3;
  config_.server.read_timeout_s = 60;
  TestServer server(config_, OnlyRoutes({{"protocolcompetitionname=", EmptyList}}));
  std::vector<std::unique_ptr<TcpClient>> silent;
  for (int i = 0; i < 3; ++i) {
    // Each connects once the one before it is accepted, so they are accepted in this order.
    ASSERT_TRUE(
        testing::WaitUntil([&] { return testing::AcceptedConnections(server.Port()) == i; }));
    silent.push_back(std::make_unique<TcpClient>(server.Port()));
  }
  RawReply reply = Get(server.Port(), "/protocolcompetitionname=&");
  EXPECT_THAT(reply.bytes, EndsWith("{\"pn\":[]}"));

  RawReply oldest = silent.front()->ReadAll(5000);
  EXPECT_FALSE(oldest.timed_out) << "the oldest silent client was not closed";
  RawReply youngest = silent.back()->ReadAll(300);
  EXPECT_TRUE(youngest.timed_out) << "a younger client was closed instead";
}

// A reply has one deadline for all of it: a client that never reads is cut off after
// send_timeout_s plus the reply's size at min_send_rate, and holds no worker meanwhile.
TEST_F(ConnectionHandlingTest, ClientThatNeverReadsIsCutAtTheReplyDeadline) {
  config_.server.max_workers = 1;
  config_.server.send_timeout_s = 1;
  config_.server.min_send_rate = 32 * 1024 * 1024;  // the reply's size: one more second
  TestServer server(config_, OnlyRoutes({{"protocolcompetitionname=", EmptyList},
                                         {"protocoltrackname", HugeReply}}));
  TcpClient never_reads(server.Port());
  never_reads.Send("GET /protocoltrackname HTTP/1.0\r\n\r\n");
  // The worker has taken it once its request line is in the log.
  ASSERT_TRUE(testing::WaitUntil([&] {
    return ReadFile(config_.log.requests).find("请求：GET /protocoltrackname") != std::string::npos;
  }));

  // The only worker is free again although the huge reply is still on its way.
  EXPECT_THAT(Get(server.Port(), "/protocolcompetitionname=&").bytes, EndsWith("{\"pn\":[]}"));

  // Read nothing until the deadline has cut the reply: reading would let it go out whole.
  EXPECT_TRUE(testing::WaitUntil([&] {
    return ReadFile(config_.log.errors).find("发送超时(Send timeout) 错误") != std::string::npos;
  }));
  RawReply cut = never_reads.ReadAll();
  EXPECT_LT(cut.bytes.size(), 32u * 1024 * 1024);
}

// Handlers waiting on a stalled database take at most their share of the workers:
// commands that need neither database nor WeChat still find a worker.
TEST_F(ConnectionHandlingTest, StalledDatabaseCannotTakeEveryWorker) {
  Gate gate;
  stalled_database = &gate;
  config_.server.max_workers = 4;
  config_.server.read_timeout_s = 30;
  TestServer server(config_, OnlyRoutes({{"protocolcompetitionname=", StalledDatabaseList},
                                         {"protocolonejpg=", EmptyList}}));
  constexpr int kStalled = 8;
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < kStalled; ++i) {
    clients.emplace_back([&] {
      RawReply reply = Get(server.Port(), "/protocolcompetitionname=&", 20000);
      if (reply.bytes.ends_with("{\"pn\":[]}")) ++answered;
    });
  }
  while (gate.waiting < WorkerPool::UpstreamLimit(4)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(gate.waiting, WorkerPool::UpstreamLimit(4));
  // The caught requests are in the request log already, not only once they end.
  const std::string log = ReadFile(config_.log.requests);
  int logged = 0;
  for (size_t at = log.find("请求：GET /protocolcompetitionname=&"); at != std::string::npos;
       at = log.find("请求：GET /protocolcompetitionname=&", at + 1)) {
    ++logged;
  }
  EXPECT_GE(logged, WorkerPool::UpstreamLimit(4)) << log;

  EXPECT_THAT(Get(server.Port(), "/protocolonejpg=", 5000).bytes, EndsWith("{\"pn\":[]}"));
  gate.Open();
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(answered, kStalled);
  stalled_database = nullptr;
}

// A client that writes too fast is closed unanswered once its burst is spent; reads, and
// other clients (behind a trusted proxy, each as the proxy names it), are served.
TEST_F(ConnectionHandlingTest, AClientOverItsWriteRateIsClosedUnanswered) {
  config_.limits.writes_per_second = 1;
  config_.limits.write_burst = 2;
  config_.server.trusted_proxies = "127.0.0.1";
  TestServer server(config_, OnlyRoutes({{"protocolsavelocation", EmptyList},
                                         {"protocolonejpg=", EmptyList}}));
  const uint64_t refused_before = Metrics().writes_refused.Value();
  const auto write_from = [&server](const std::string& client) {
    return Exchange(server.Port(), "GET /protocolsavelocation?locate=1x2y3z&openid=o HTTP/1.0\r\n"
                                   "X-Real-IP: " + client + "\r\n\r\n")
        .bytes;
  };
  EXPECT_THAT(write_from("203.0.113.7"), EndsWith("{\"pn\":[]}"));
  EXPECT_THAT(write_from("203.0.113.7"), EndsWith("{\"pn\":[]}"));
  EXPECT_EQ(write_from("203.0.113.7"), "");
  EXPECT_THAT(write_from("203.0.113.8"), EndsWith("{\"pn\":[]}"));
  EXPECT_THAT(Get(server.Port(), "/protocolonejpg=").bytes, EndsWith("{\"pn\":[]}"));
  server.Stop();
  EXPECT_EQ(Metrics().writes_refused.Value() - refused_before, 1u);
  EXPECT_THAT(ReadFile(config_.log.requests), HasSubstr("closed rate-limited, 0 bytes"));
}

}  // namespace
}  // namespace ludora

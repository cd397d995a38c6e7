// The payment listener's defences, none of which needs the database: senders that trickle
// their bytes or send nothing hold no thread and are cut by one deadline for the whole
// request, a body announced over the limit is refused before it is read, the connections
// open at once are capped, and the port is its alone.
#include "payments/notify_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace ludora {
namespace {

using Clock = std::chrono::steady_clock;

// A POST that is no notification: the listener answers it 400 without the database.
const std::string kNoNotification =
    "POST /wxpay/pay.php HTTP/1.1\r\nHost: pay.example.com\r\nContent-Length: 5\r\n\r\nhello";

class NotifyListenerTest : public ::testing::Test {
 protected:
  NotifyListenerTest() {
    config_.pay.notify_listen = "127.0.0.1:0";
    config_.pay.notify_deadline_s = 2;
  }
  std::unique_ptr<NotifyListener> Start(testing::TestServer& server) {
    auto listener = std::make_unique<NotifyListener>(
        server.WechatPay(), server.GetConfig().wechat, server.GetConfig().server.send_timeout_s,
        server.Databases(), server.State().log);
    std::string error;
    EXPECT_TRUE(listener->Start(&error)) << error;
    return listener;
  }

  testing::TempDir dir_;
  Config config_ = testing::TestConfig(dir_.Path());
};

// Clients that each send a header line twice a second would, read line by line with a
// time-out per read, hold a thread each for as long as they like.
TEST_F(NotifyListenerTest, TricklingSendersAreCutByOneDeadlineAndHoldNoThread) {
  testing::TestServer server(config_);
  std::unique_ptr<NotifyListener> listener = Start(server);
  constexpr int kTricklers = 12;  // more than the listener has threads
  std::vector<std::unique_ptr<testing::TcpClient>> tricklers;
  for (int i = 0; i < kTricklers; ++i) {
    tricklers.push_back(std::make_unique<testing::TcpClient>(listener->Port()));
    tricklers.back()->Send("POST /wxpay/pay.php HTTP/1.1\r\n");
  }
  std::atomic<int> cut{0};
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    std::vector<bool> gone(kTricklers, false);
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    while (!done && Clock::now() < give_up && cut < kTricklers) {
      for (int i = 0; i < kTricklers; ++i) {
        if (gone[i]) continue;
        try {
          tricklers[i]->Send("X-Trickle: 1\r\n");
        } catch (const std::runtime_error&) {
          gone[i] = true;
          ++cut;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  // Answered while every trickler still holds its connection.
  const testing::RawReply answer = testing::Exchange(listener->Port(), kNoNotification, 5000);
  const int cut_when_answered = cut.load();
  EXPECT_FALSE(answer.timed_out);
  EXPECT_TRUE(answer.bytes.starts_with("HTTP/1.1 400 ")) << answer.bytes;
  EXPECT_EQ(cut_when_answered, 0);
  trickle.join();
  done = true;
  EXPECT_EQ(cut.load(), kTricklers) << "tricklers kept their connections past the deadline";
}

TEST_F(NotifyListenerTest, ABodyAnnouncedOverTheLimitIsRefusedBeforeItIsRead) {
  testing::TestServer server(config_);
  std::unique_ptr<NotifyListener> listener = Start(server);
  config_.pay.notify_deadline_s = 60;
  testing::TcpClient client(listener->Port());
  client.Send("POST /wxpay/pay.php HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000000\r\n\r\n");
  const testing::RawReply answer = client.ReadAll(5000);
  EXPECT_FALSE(answer.timed_out);
  EXPECT_TRUE(answer.bytes.starts_with("HTTP/1.1 413 ")) << answer.bytes;
}

TEST_F(NotifyListenerTest, AClientBeyondTheCapIsClosedAtOnce) {
  config_.pay.notify_max_connections = 3;
  config_.pay.notify_deadline_s = 30;  // far beyond the waits below: only the cap closes
  testing::TestServer server(config_);
  std::unique_ptr<NotifyListener> listener = Start(server);
  std::vector<std::unique_ptr<testing::TcpClient>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<testing::TcpClient>(listener->Port()));
    held.back()->Send("POST /wxpay/pay.php HTTP/1.1\r\n");
  }
  testing::TcpClient beyond(listener->Port());
  const testing::RawReply turned_away = beyond.ReadAll(10000);
  EXPECT_FALSE(turned_away.timed_out) << "a client beyond the cap was kept waiting";
  EXPECT_EQ(turned_away.bytes, "");

  held.pop_back();  // room for one again
  testing::RawReply answer;
  const auto give_up = Clock::now() + std::chrono::seconds(10);
  do {
    answer = testing::Exchange(listener->Port(), kNoNotification, 5000);
  } while (answer.bytes.empty() && Clock::now() < give_up);
  EXPECT_TRUE(answer.bytes.starts_with("HTTP/1.1 400 ")) << answer.bytes;
}

TEST_F(NotifyListenerTest, ASecondListenerOnTheSamePortIsRefusedNamingIt) {
  testing::TestServer server(config_);
  std::unique_ptr<NotifyListener> first = Start(server);
  Config second_config = config_;
  second_config.pay.notify_listen = "127.0.0.1:" + std::to_string(first->Port());
  PayClient second_pay(second_config.pay, second_config.tls);
  NotifyListener second(second_pay, second_config.wechat,
                        second_config.server.send_timeout_s, server.Databases(),
                        server.State().log);
  std::string error;
  EXPECT_FALSE(second.Start(&error));
  EXPECT_EQ(error, "pay.notify_listen: 127.0.0.1:" + std::to_string(first->Port()) +
                       " is taken: another program (or another Ludora) listens there");
}

}  // namespace
}  // namespace ludora

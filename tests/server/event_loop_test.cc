// The event loop with a handler of the test's own: what it does when the process has no
// descriptor left for a waiting client.
#include "server/event_loop.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "net/listen_socket.h"
#include "support/http_client.h"

namespace ludora {
namespace {

// Serves nothing: a client's request is never complete. Counts the failed accepts.
class SilentHandler : public ConnectionHandler {
 public:
  Connection* NewConnection() override { return new Connection; }
  Framing Frame(Connection&, bool input_ended) override {
    return input_ended ? Framing::kRefused : Framing::kNeedMore;
  }
  void Dispatch(Connection*) override {}
  void SocketFailed(const char* label, int) override {
    if (std::string(label) == "接受连接(Accept)") ++failed_accepts;
  }
  void Ended(Connection&) override {}

  std::atomic<int> failed_accepts{0};
};

// Takes every descriptor the process may still open, up to a lowered limit, and gives
// them and the limit back when it ends.
class DescriptorsTaken {
 public:
  DescriptorsTaken() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const int highest = dup(0);
    close(highest);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 32;
    setrlimit(RLIMIT_NOFILE, &lowered);
    for (;;) {
      const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      taken_.push_back(fd);
    }
  }
  ~DescriptorsTaken() {
    for (int fd : taken_) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

// Without a descriptor to accept into, a waiting client would hang in the backlog until
// it gave up; it hears at once instead, and the loop keeps going.
TEST(EventLoop, TurnsWaitingClientsAwayWhenNoDescriptorIsLeft) {
#if defined(__SANITIZE_ADDRESS__)
  // UndefinedBehaviorSanitizer checks a virtual call by reading memory through a pipe of
  // its own, which cannot be made with no descriptor left: it reports a false fault.
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
  int port = 0;
  UniqueFd listener = OpenListener("127.0.0.1", 0, 64, &port);
  SilentHandler handler;
  LoopLimits limits;
  limits.max_connections = 1000;
  limits.request_deadline = std::chrono::seconds(60);
  EventLoop loop(limits, handler);
  ASSERT_EQ(loop.Start(std::move(listener)), 0);

  // The clients' sockets are made first: connecting them takes no descriptor of this
  // process, so while they connect the loop is the only one in want of one.
  std::vector<std::unique_ptr<testing::TcpClient>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<testing::TcpClient>());
  {
    DescriptorsTaken taken;
    for (auto& client : clients) client->Connect(port);
    for (auto& client : clients) {
      const testing::RawReply reply = client->ReadAll(10000);
      EXPECT_FALSE(reply.timed_out) << "a client was left waiting in the backlog";
      EXPECT_EQ(reply.bytes, "");
    }
  }
  EXPECT_GT(handler.failed_accepts.load(), 0);
  // With descriptors back, clients are taken in again.
  testing::TcpClient later(port);
  later.Send("x");
  const auto give_up = Clock::now() + std::chrono::seconds(10);
  while (loop.OpenConnections() == 0 && Clock::now() < give_up) usleep(10000);
  EXPECT_EQ(loop.OpenConnections(), 1);
  loop.StopAccepting();
  loop.Quit();
}

}  // namespace
}  // namespace ludora

// The blocking socket layer over real loopback connections: line reading, time-outs,
// error texts and the listener's shutdown.
#include "net/block_socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "support/http_block_socket.h"
#include "support/http_client.h"

namespace ludora {
namespace {

using testing::TcpClient;

// A listener on a free loopback port with one accepted connection.
class ConnectedPair : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port, which LocalAddress then tells. The client can
  // connect before Accept is called because a listening socket queues connections, so one thread
  // is enough.
  void SetUp() override {
    listener_.Create(SOCK_STREAM);
    listener_.Bind(CSocketAddress(INADDR_LOOPBACK, 0));
    listener_.Listen();
    client_ = std::make_unique<TcpClient>(listener_.LocalAddress().Port());
    CSocketAddress peer;
    ASSERT_TRUE(listener_.Accept(server_, peer));
    EXPECT_EQ(peer.DottedAddress(), "127.0.0.1");
  }

  // Reads one line with a 1-second time-out; returns the exception's label if it throws.
  std::string ReadLineOrLabel() {
    char buffer[2000];
    try {
      int length = server_.ReadHeaderLine(buffer, sizeof buffer, 1);
      // The returned length must match the text up to its terminator: the terminator is written
      // but not counted.
      EXPECT_EQ(length, static_cast<int>(std::string(buffer).size()));
      return std::string(buffer, static_cast<size_t>(length));
    } catch (const CBlockSocketException& failure) {
      return "throws " + failure.Label();
    }
  }

  CBlockSocket listener_;
  CHttpBlockSocket server_;
  std::unique_ptr<TcpClient> client_;
};

TEST_F(ConnectedPair, LineArrivingInPiecesIsJoinedAndTheRestKept) {
  client_->Send("GET /a");
  // The first piece has no line feed, so the read has to go on waiting. The second piece completes
  // the line and brings the next one with it, which the second read must return though nothing
  // more is sent.
  std::thread later([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client_->Send(" HTTP/1.0\r\nHost: x\r\n");
  });
  EXPECT_EQ(ReadLineOrLabel(), "GET /a HTTP/1.0\r\n");
  later.join();
  EXPECT_EQ(ReadLineOrLabel(), "Host: x\r\n");
}

TEST_F(ConnectedPair, LineOfExactlyOneThousandBytesIsAccepted) {
  // 999 bytes and the line feed make 1000, the longest line taken.
  std::string line = std::string(999, 'x') + "\n";
  client_->Send(line);
  EXPECT_EQ(ReadLineOrLabel(), line);
}

TEST_F(ConnectedPair, ThousandBytesWithoutLineFeedAndMoreWaitingThrows) {
  // With 1000 bytes read, no line feed and more data waiting, the line is refused as too long. The
  // next test leaves out the extra bytes and gets a time-out instead.
  client_->Send(std::string(1000, 'x') + "more\n");
  EXPECT_EQ(ReadLineOrLabel(), "throws 获取头部信息(ReadHeaderLine)");
}

TEST_F(ConnectedPair, ThousandBytesWithoutLineFeedThenSilenceTimesOut) {
  client_->Send(std::string(1000, 'x'));
  EXPECT_EQ(ReadLineOrLabel(), "throws 接收超时(Receive timeout)");
}

TEST_F(ConnectedPair, PeerClosingBeforeLineFeedThrows) {
  client_->Send("GET /half");
  client_->Close();
  // The end of the stream is reported under the line reader's own label, not as a time-out.
  EXPECT_EQ(ReadLineOrLabel(), "throws 获取头部信息(ReadHeaderLine)");
}

TEST_F(ConnectedPair, SilentPeerTimesOutWithErrorNumberZero) {
  char buffer[2000];
  try {
    server_.ReadHeaderLine(buffer, sizeof buffer, 1);
    FAIL() << "no time-out";
  } catch (const CBlockSocketException& failure) {
    // A time-out is no system error, so its number is 0 and the message ends in 错误 in place of a
    // number.
    EXPECT_EQ(failure.ErrorNumber(), 0);
    EXPECT_EQ(failure.ErrorMessage(), "接收超时(Receive timeout) 错误");
  }
}

TEST_F(ConnectedPair, WriteSendsEverythingToASlowReader) {
  std::string payload(4 * 1024 * 1024, 'z');
  int buffer_size = 4096;
  // A small send buffer, 4 MiB of data and a reader that starts 200 ms late keep the data from
  // going out in one piece, so Write has to wait and continue.
  setsockopt(server_.Handle(), SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size);
  std::string received;
  std::thread reader([this, &received] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    received = client_->ReadAll(20000).bytes;
  });
  EXPECT_EQ(server_.Write(payload.data(), static_cast<int>(payload.size()), 5),
            static_cast<int>(payload.size()));
  // Closing comes before the join because the reader collects bytes until the connection ends; in
  // the other order it would sit out its 20-second limit.
  server_.Close();
  reader.join();
  EXPECT_EQ(received.size(), payload.size());
}

TEST(BlockSocket, AcceptReturnsFalseWhenTheListenerIsShutDown) {
  CBlockSocket listener;
  listener.Create(SOCK_STREAM);
  listener.Bind(CSocketAddress(INADDR_LOOPBACK, 0));
  listener.Listen();
  // Accept blocks the main thread, so the shutdown has to come from another one. The pause lets
  // Accept start waiting first.
  std::thread stopper([&listener] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    listener.Shutdown();
  });
  CBlockSocket connection;
  CSocketAddress peer;
  EXPECT_FALSE(listener.Accept(connection, peer));
  stopper.join();
  EXPECT_FALSE(connection.IsOpen());
  // A shut down listener still has its handle to give back, and closing it must not throw.
  EXPECT_NO_THROW(listener.Close());
}

TEST(BlockSocket, BindToAnAddressInUseThrowsWithErrno) {
  CBlockSocket first;
  first.Create(SOCK_STREAM);
  first.Bind(CSocketAddress(INADDR_LOOPBACK, 0));
  first.Listen();
  CBlockSocket second;
  second.Create(SOCK_STREAM);
  try {
    second.Bind(CSocketAddress("127.0.0.1", first.LocalAddress().Port()));
    FAIL() << "bind succeeded";
  } catch (const CBlockSocketException& failure) {
    // 98 is Linux's EADDRINUSE, so this expectation is tied to that platform.
    EXPECT_EQ(failure.ErrorMessage(), "绑定地址(Bind)   错误号：#98");
  }
}

// The capacity includes the terminator: 10 leaves 9 bytes, which hold the three 3-byte characters
// 关闭套, and 1 leaves room for nothing but the terminator.
struct MessageCase {
  const char* label;
  int error_number;
  unsigned capacity;
  const char* expected;
};

TEST(BlockSocketException, GetErrorMessageFormatsAndCuts) {
  const MessageCase cases[] = {
      {"接收超时(Receive timeout)", 0, 200, "接收超时(Receive timeout) 错误"},
      {"接收数据(Receive)", 10054, 200, "接收数据(Receive)   错误号：#10054"},
      {"接收数据(Receive)", 104, 49, "接收数据(Receive)   错误号：#104"},
      // 48 bytes would end inside 错; the cut falls before the character instead.
      {"获取头部信息(ReadHeaderLine)", 104, 49, "获取头部信息(ReadHeaderLine)   错误号"},
      {"关闭套接字(Close)", 9, 10, "关闭套"},
      {"x", 0, 1, ""},
  };
  for (const MessageCase& c : cases) {
    CBlockSocketException failure(c.label, c.error_number);
    char buffer[256];
    // The buffer is filled with '#' so that a missing terminator shows as extra characters in the
    // comparison.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_TRUE(failure.GetErrorMessage(buffer, c.capacity));
    EXPECT_EQ(std::string(buffer), c.expected) << c.label << " capacity " << c.capacity;
  }
}

}  // namespace
}  // namespace ludora

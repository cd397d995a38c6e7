// The side listeners' mechanism with what the console asks of it: the client a trusted
// proxy names, a large body read whole in the time its size earns while a trickle is
// still cut, and bodies in chunks refused where the listener takes none.
#include "server/http_listener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/http_client.h"

namespace ludora {
namespace {

using Clock = std::chrono::steady_clock;

// What the handler saw of the last request.
struct Seen {
  std::mutex mutex;
  std::string client;
  std::string content_type;
  size_t body_size = 0;
  char first = 0;
  char last = 0;
};

class HttpListenerTest : public ::testing::Test {
 protected:
  std::unique_ptr<HttpListener> Start(HttpListenerSettings settings) {
    settings.name = "test.listen";
    settings.listen = "127.0.0.1:0";
    auto listener = std::make_unique<HttpListener>(
        std::move(settings), [this](const HttpRequest& request, const CSocketAddress& client) {
          std::lock_guard<std::mutex> hold(seen_.mutex);
          seen_.client = client.DottedAddress() + ":" + std::to_string(client.Port());
          seen_.content_type = std::string(request.Header("Content-Type"));
          seen_.body_size = request.body.size();
          seen_.first = request.body.empty() ? 0 : request.body.front();
          seen_.last = request.body.empty() ? 0 : request.body.back();
          HttpReply reply;
          reply.answer.body = "ok\n";
          return reply;
        });
    std::string error;
    EXPECT_TRUE(listener->Start(&error)) << error;
    return listener;
  }

  Seen seen_;
};

TEST_F(HttpListenerTest, OnlyATrustedProxyNamesTheClient) {
  struct Case {
    const char* trusted;
    const char* headers;
    const char* client;  // the address the handler is given, "" for the peer itself
  };
  const Case cases[] = {
      {"127.0.0.1", "X-Real-IP: 203.0.113.7\r\nX-Real-Port: 4711\r\n", "203.0.113.7:4711"},
      {"127.0.0.1,::1", "x-real-ip: 2001:db8::7\r\n", "2001:db8::7:0"},
      {"10.9.9.9", "X-Real-IP: 203.0.113.7\r\n", ""},
      {"127.0.0.1", "X-Real-IP: nobody\r\n", ""},
      {"", "X-Real-IP: 203.0.113.7\r\n", ""},
  };
  for (const Case& c : cases) {
    const TrustedProxies trusted(c.trusted);
    HttpListenerSettings settings;
    settings.trusted_proxies = &trusted;
    std::unique_ptr<HttpListener> listener = Start(settings);
    const testing::RawReply reply = testing::Exchange(
        listener->Port(), std::string("GET / HTTP/1.1\r\nHost: a\r\n") + c.headers + "\r\n");
    ASSERT_NE(reply.bytes.find("200 OK"), std::string::npos) << reply.bytes;
    std::lock_guard<std::mutex> hold(seen_.mutex);
    if (*c.client != 0) {
      EXPECT_EQ(seen_.client, c.client) << c.headers;
    } else {
      EXPECT_TRUE(seen_.client.starts_with("127.0.0.1:")) << c.trusted << " " << seen_.client;
    }
  }
}

// A body of many megabytes, in pieces that take longer than the request deadline itself,
// reaches the handler whole with its content type; a body that trickles far below the
// rate is cut at the deadline its size earns.
TEST_F(HttpListenerTest, ALargeBodyEarnsTimeByItsSizeAndATrickleIsStillCut) {
  HttpListenerSettings settings;
  settings.limits.request_deadline = std::chrono::seconds(1);
  settings.http.max_body = 64 << 20;
  settings.http.chunked = false;
  settings.body_bytes_per_s = 1 << 20;
  std::unique_ptr<HttpListener> listener = Start(settings);

  constexpr size_t kBody = 48 << 20;
  std::string body(kBody, 'x');
  body.front() = 'F';
  body.back() = 'L';
  testing::TcpClient upload(listener->Port());
  upload.Send(
      "POST /upload HTTP/1.1\r\nHost: a\r\nContent-Type: multipart/form-data; "
      "boundary=b\r\nContent-Length: " +
      std::to_string(kBody) + "\r\n\r\n");
  // Past the second of the request deadline before the last piece goes.
  constexpr size_t kPieces = 6;
  for (size_t i = 0; i < kPieces; ++i) {
    upload.Send(std::string_view(body).substr(i * kBody / kPieces, kBody / kPieces));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  const testing::RawReply reply = upload.ReadAll(60000);
  EXPECT_NE(reply.bytes.find("200 OK"), std::string::npos) << reply.bytes.substr(0, 200);
  {
    std::lock_guard<std::mutex> hold(seen_.mutex);
    EXPECT_EQ(seen_.body_size, kBody);
    EXPECT_EQ(seen_.first, 'F');
    EXPECT_EQ(seen_.last, 'L');
    EXPECT_EQ(seen_.content_type, "multipart/form-data; boundary=b");
  }

  // 100 bytes earn the request deadline and a second; a client that sends 10 of them and
  // stalls is cut then, unanswered.
  testing::TcpClient stall(listener->Port());
  const Clock::time_point start = Clock::now();
  stall.Send("POST /upload HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n0123456789");
  const testing::RawReply cut = stall.ReadAll(20000);
  const auto waited = Clock::now() - start;
  EXPECT_FALSE(cut.timed_out);
  EXPECT_EQ(cut.bytes, "");
  EXPECT_GT(waited, std::chrono::milliseconds(1500));
  EXPECT_LT(waited, std::chrono::seconds(10));
}

TEST_F(HttpListenerTest, ChunksAreRefusedWhereTheListenerTakesNone) {
  HttpListenerSettings settings;
  settings.http.chunked = false;
  std::unique_ptr<HttpListener> listener = Start(settings);
  const testing::RawReply reply = testing::Exchange(
      listener->Port(),
      "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 411 Length Required\r\n")) << reply.bytes;
}

}  // namespace
}  // namespace ludora

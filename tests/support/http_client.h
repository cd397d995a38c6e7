// A raw TCP client for talking to the server as a mini-program would: send bytes, read
// everything until the server closes, and tell a clean close from a reset.
#pragma once

#include <string>
#include <string_view>

namespace ludora::testing {

struct RawReply {
  std::string bytes;       // everything received
  bool reset = false;      // the connection ended with a reset instead of a clean close
  bool timed_out = false;  // the server neither closed nor sent within the time-out
};

// Connects to 127.0.0.1:port, or throws std::runtime_error.
class TcpClient {
 public:
  explicit TcpClient(int port);
  // A socket not yet connected: it holds its descriptor from now on, and Connect needs
  // none, so a test can connect while the process has no descriptor left.
  TcpClient();
  void Connect(int port);
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  void Send(std::string_view bytes);
  // Reads until the server closes, at most timeout_ms in all.
  RawReply ReadAll(int timeout_ms = 10000);
  void Close();

 private:
  int fd_ = -1;
};

// Sends request_bytes on a new connection and reads the whole answer.
RawReply Exchange(int port, std::string_view request_bytes, int timeout_ms = 10000);

// Sends "GET target HTTP/1.0\r\n\r\n" and reads the whole answer.
RawReply Get(int port, std::string_view target, int timeout_ms = 10000);

// The header (up to and including the blank line) and the body of a reply.
struct SplitReply {
  std::string header;
  std::string body;
};
SplitReply Split(const std::string& bytes);

}  // namespace ludora::testing

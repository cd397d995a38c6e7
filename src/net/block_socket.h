// CBlockSocket: one blocking IPv4 stream socket with per-call time-outs. Every failure
// is thrown as a CBlockSocketException carrying the operation's label and errno; nothing
// here returns an error code except Accept, which reports a closed listener by its result.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "net/socket_address.h"

namespace ludora {

class CBlockSocketException {
 public:
  // label: the failed operation, such as "接收数据(Receive)"; error_number: errno at the
  // moment of the failure, 0 for a time-out.
  CBlockSocketException(std::string label, int error_number)
      : message_(std::move(label)), error_number_(error_number) {}

  // Writes the exception's text into buffer, at most capacity - 1 bytes and always
  // zero-terminated, and returns true. The text is "%s   错误号：#%d" (label, error
  // number) or, when the error number is 0, "%s 错误". A cut never splits a UTF-8
  // character. The help context is not used.
  bool GetErrorMessage(char* buffer, unsigned capacity, unsigned* help_context = nullptr) const;
  // The same text, cut to at most max_bytes bytes.
  std::string ErrorMessage(size_t max_bytes = 199) const;

  const std::string& Label() const { return message_; }
  int ErrorNumber() const { return error_number_; }

 private:
  std::string message_;
  int error_number_;
};

class CBlockSocket {
 public:
  CBlockSocket() = default;
  // Releases the socket quietly if the owner has not closed it.
  ~CBlockSocket();
  CBlockSocket(const CBlockSocket&) = delete;
  CBlockSocket& operator=(const CBlockSocket&) = delete;

  // Creates an IPv4 socket of the given type (SOCK_STREAM). Throws "创建套接字(Create)".
  void Create(int type);
  // Binds to address; address reuse is allowed, as a restarted server needs it.
  // Throws "绑定地址(Bind)".
  void Bind(const CSocketAddress& address);
  // Starts listening with the given backlog. Throws "侦听连接(Listen)".
  void Listen(int backlog = 5);
  // Waits without time-out for a connection and puts it into connection. Returns false
  // when the wait was ended by the listener being shut down (Shutdown), throws
  // "接受连接(Accept)" on any other failure.
  bool Accept(CBlockSocket& connection, CSocketAddress& peer);
  // Closes the socket. Throws "关闭套接字(Close)" and keeps the handle if that fails.
  void Close();
  // Closes the socket if it holds one, ignoring failures. Never throws.
  void CloseQuietly() noexcept;
  // Shuts both directions down without closing: a blocked Accept returns false, and
  // every later Accept does too. Never throws.
  void Shutdown() noexcept;
  // Shuts the sending side down, so the peer reads the end of the data. Never throws.
  void ShutdownSend() noexcept;

  // Waits up to seconds for room, then sends once; returns how many bytes the kernel
  // took. Throws "发送超时(Send timeout)" or "发送数据(Send)".
  int Send(const char* bytes, int length, int seconds);
  // Waits up to seconds for data, then receives once; returns the bytes read, 0 when
  // the peer has closed. Throws "接收超时(Receive timeout)" or "接收数据(Receive)".
  int Receive(char* buffer, int capacity, int seconds);
  // Sends all length bytes, each Send with its own time-out; returns length.
  int Write(const char* bytes, int length, int seconds);

  // The address the socket is bound to (for a listener on port 0: the chosen port).
  CSocketAddress LocalAddress() const;
  bool IsOpen() const { return handle_ >= 0; }
  // Gives the handle up to the caller, who closes it from now on; -1 when none is held.
  int Release() noexcept;
  int Handle() const { return handle_; }

 private:
  int handle_ = -1;  // -1: no socket (0 is a valid descriptor on this platform)
};

}  // namespace ludora

// Failures the operator must hear of (a database that refuses, WeChat unreachable, a
// store file that cannot be read), reported from any layer without that layer knowing
// where the error log is. The program installs its error log once at start; until then,
// and in programs that install none, reports go nowhere.
//
// Every report goes to the sink; the sink decides what reaches the file (the server's
// error log holds repeats back, see log/repeat_gate.h). A report never blocks on anything
// but the log's own lock. Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ludora {

// Where reports go: implemented by the server's error log.
class FailureSink {
 public:
  virtual ~FailureSink() = default;
  // label names the kind ("数据库错误"), where the place ("连接："), message what happened.
  virtual void LogFailure(std::string_view label, std::string_view where,
                          std::string_view message) = 0;
};

// Installs sink for every later report and returns the one it replaces; nullptr stops
// reporting. The sink must outlive its installation.
FailureSink* InstallFailureSink(FailureSink* sink);

// Installs a sink for its own lifetime, then puts back the one it replaced.
class ScopedFailureSink {
 public:
  explicit ScopedFailureSink(FailureSink* sink) : previous_(InstallFailureSink(sink)) {}
  ~ScopedFailureSink() { InstallFailureSink(previous_); }
  ScopedFailureSink(const ScopedFailureSink&) = delete;
  ScopedFailureSink& operator=(const ScopedFailureSink&) = delete;

 private:
  FailureSink* previous_;
};

// Reports a failure. message must hold no secret: no password, app secret or merchant
// key, and no URL that carries one.
void ReportFailure(std::string_view label, std::string_view where, std::string message);

// Failures reported on the calling thread since it started, counted whether or not the
// report went out: a worker compares the count before and after a request to learn that
// the request met a failure.
unsigned long FailuresOnThisThread();

// The message of a socket operation's failure as the error log shows it: "%s   错误号：#%d"
// (label, error number) or, when the error number is 0 (a time-out), "%s 错误"; at most
// max_bytes bytes, cut only between UTF-8 characters.
std::string SocketErrorText(std::string_view label, int error_number, size_t max_bytes);

// The labels in use.
inline constexpr std::string_view kDatabaseFailure = "数据库错误";
inline constexpr std::string_view kWechatFailure = "微信错误";
inline constexpr std::string_view kStoreFailure = "文件错误";
inline constexpr std::string_view kPaymentFailure = "支付错误";
inline constexpr std::string_view kSocketFailure = "WINSOCK错误";

// The message of a database statement (or transaction step) that failed: the server's
// error number, then the text, "error 1406: Data too long for column 'sportername' at
// row 1". The database's text may quote the statement's values (a participant's name, an
// ID card number), so the monitor shows only the number (see MonitorMessage).
std::string StatementFailureMessage(unsigned int error_number, std::string_view text);

// A failure's message as the monitor shows it: a statement's failure (a database
// failure of StatementFailureMessage's form) as "error N", the text left to the error log
// file, which only the operator can read; every other message whole.
std::string MonitorMessage(std::string_view label, std::string_view message);

}  // namespace ludora

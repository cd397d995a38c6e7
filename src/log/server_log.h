// The request log and the error log. Each entry goes to the monitor (the live view of the
// latest request and the errors after it) and is appended to its log file, which is
// created with its folder when missing, readable by its owner and group only. The files
// stay open for appending; each entry is written whole, in one O_APPEND write. Reopen
// makes the files be opened again by name, so a log rotated away is followed by a new
// one.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "log/failure_log.h"
#include "log/repeat_gate.h"

namespace ludora {

// The operator's live view: a list of lines that can be cleared. Both operations may be
// called from any thread.
class MonitorList {
 public:
  virtual ~MonitorList() = default;
  virtual void Clear() = 0;
  virtual void Add(const std::string& line) = 0;
};

// The local time to the millisecond as "%04d-%02d-%02d   %02d:%02d:%02d.%03d".
std::string LogTimestamp();

// Opens path for appending, creating it (0640: the logs hold participants' requests) and
// its missing folders (0750) first. The descriptor, or -1 with errno set.
int OpenLogForAppend(const std::string& path);

// One log file, open for appending. Thread-safe.
class LogFile {
 public:
  explicit LogFile(std::string path) : path_(std::move(path)) {}
  // Appends text in one write, opening the file (and creating its folder) first when
  // it is not open. A log that cannot be written must not stop the server: the operator
  // hears of it once on standard error, until it recovers.
  void Append(const std::string& text);
  // Closes the file; the next Append opens it again by its name.
  void Reopen();

 private:
  const std::string path_;
  std::shared_mutex mutex_;  // shared while writing, held alone to open or close
  UniqueFd file_;             // guarded by mutex_; open only while its writes succeed
  bool failing_ = false;      // guarded by mutex_
};

// request_line with the values of "idcard", "enrolltelephone" and "telephone2" masked:
// each value (from the byte after its key up to the next "&" or the end of the target)
// keeps its first 3 and last 4 bytes, the rest become "*"; a value of 7 bytes or fewer is
// masked whole. The target ends before the line's protocol version (a last blank
// followed by "HTTP/") and its line end, so blanks inside a value are masked with it.
std::string MaskPersonal(std::string_view request_line);

// Who a request came from, as the log shows it: the address as text (dotted IPv4 or the
// short IPv6 form) and the port.
struct LoggedClient {
  std::string_view address;
  uint16_t port = 0;
};

class ServerLog : public FailureSink {
 public:
  // mask_personal: request lines are logged and shown through MaskPersonal. json: the
  // request log holds one JSON object per request, written by LogOutcome, instead of
  // the text entries.
  ServerLog(MonitorList& monitor, std::string requests_path, std::string errors_path,
            bool mask_personal = true, bool json = false);

  // Clears the monitor and writes the four lines of a request entry to it and to the
  // request log: connection number and live workers, peer address, time, and the
  // request line as read (with its own line end), its control bytes written as "\x1b"
  // (EscapeControlBytes) so that it stays one line. With held given, the entry's text for
  // the request log is left there instead of written: it goes out with the request's
  // outcome (Outcome::held_entry) or with WriteHeld, in one write either way.
  void LogRequest(int connection_number, int live_workers, std::string_view request_line,
                  const LoggedClient& client, std::string* held = nullptr);

  // Writes an entry LogRequest held, if any, and empties held.
  void WriteHeld(std::string& held);

  // What a request came to, when its connection ends: outcome "replied" with the reply's
  // bytes, or "closed" with the reason word ("no-reply", "gave-up", "send-timeout",
  // "send-failed", "rate-limited"), and the milliseconds since the connection was accepted. In text
  // form one line,
  // "     结果：# N outcome, B bytes, M ms", goes to the request log only; in JSON form
  // the whole request is one object: time, connection, workers, client, port, request,
  // outcome, reason, bytes, ms.
  struct Outcome {
    int connection_number = 0;
    int live_workers = 0;
    LoggedClient client;
    std::string_view request_line;
    bool replied = false;
    std::string_view reason;  // for a close
    long long bytes = 0;
    long long ms = 0;
    std::string_view held_entry;  // the request entry LogRequest held, written first
  };
  void LogOutcome(const Outcome& outcome);

  // Writes the five lines of an error entry (empty, "WINSOCK错误", where, the message,
  // time) below what the monitor shows and to the error log, for a socket operation that
  // failed: label ("接收数据(Receive)") and errno (0 for a time-out), as SocketErrorText
  // writes them. where is "服务器:" for a worker, "主程序：" for the server's start and stop.
  void LogError(std::string_view where, std::string_view label, int error_number);

  // An error entry of the same five lines for a failure that is no socket's: label in
  // place of "WINSOCK错误", then where, the message and the time. The message must hold no
  // secret; its control bytes are escaped as in a request line, and the monitor shows it
  // as MonitorMessage has it (no database text that may quote a participant's values).
  //
  // Every error entry, a socket error's too, passes a RepeatGate first: at most one entry
  // a second of each kind, the held ones counted in ludora_log_entries_held_total and,
  // as "(N more since the last entry)", in the next entry of their kind that goes out.
  void LogFailure(std::string_view label, std::string_view where,
                  std::string_view message) override;

  // One line of the server's own doing (not a client's request), with the time, added
  // below what the monitor shows and appended to the request log; control bytes escaped.
  void LogNote(std::string_view note);

  // Both files are opened again by name (after a rotation; on SIGHUP).
  void Reopen();

  MonitorList& Monitor() { return monitor_; }

  // Entries held back as repeats, by the kind of failure: socket errors, the database,
  // WeChat, the file store, payments, anything else (ludora_log_entries_held_total).
  enum HeldKind { kSocketHeld, kDatabaseHeld, kWechatHeld, kStoreHeld, kPaymentHeld,
                  kOtherHeld, kHeldKinds };
  static constexpr const char* kHeldKindNames[kHeldKinds] = {"socket", "database", "wechat",
                                                              "store",  "payment",  "other"};
  uint64_t HeldEntries(HeldKind kind) const { return held_[kind].load(); }

 private:
  MonitorList& monitor_;
  const bool mask_personal_;
  const bool json_;
  LogFile requests_;
  LogFile errors_;
  RepeatGate repeats_;
  std::atomic<uint64_t> held_[kHeldKinds] = {};
  // Keeps each entry's monitor lines together and in the order of the file's entries.
  std::mutex requests_mutex_;
  std::mutex errors_mutex_;
};

}  // namespace ludora

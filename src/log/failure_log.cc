// The installed sink, the per-thread count of failures, and the form of a failed
// statement's message.
#include "log/failure_log.h"

#include <atomic>

namespace ludora {
namespace {

std::atomic<FailureSink*> installed{nullptr};
thread_local unsigned long failures_on_this_thread = 0;

constexpr std::string_view kStatementPrefix = "error ";

}  // namespace

FailureSink* InstallFailureSink(FailureSink* sink) { return installed.exchange(sink); }

unsigned long FailuresOnThisThread() { return failures_on_this_thread; }

void ReportFailure(std::string_view label, std::string_view where, std::string message) {
  ++failures_on_this_thread;
  FailureSink* sink = installed;
  if (sink != nullptr) sink->LogFailure(label, where, message);
}

std::string StatementFailureMessage(unsigned int error_number, std::string_view text) {
  return std::string(kStatementPrefix) + std::to_string(error_number) + ": " + std::string(text);
}

std::string MonitorMessage(std::string_view label, std::string_view message) {
  if (label != kDatabaseFailure || !message.starts_with(kStatementPrefix)) {
    return std::string(message);
  }
  size_t end = kStatementPrefix.size();
  while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
  if (end == kStatementPrefix.size() || message.substr(end, 1) != ":") return std::string(message);
  return std::string(message.substr(0, end)) + " (the database's text is in the error log)";
}

}  // namespace ludora

// The installed sink, the per-thread count of failures, and the form of a failed
// statement's message.
#include "log/failure_log.h"

#include <atomic>

namespace ludora {
namespace {

// Passes failure reports from any thread to the one installed sink and shapes their text.
// ReportFailure counts on the calling thread before it looks for a sink; StatementFailureMessage
// writes the form that MonitorMessage later recognises by kStatementPrefix.
std::atomic<FailureSink*> installed{nullptr};
thread_local unsigned long failures_on_this_thread = 0;

constexpr std::string_view kStatementPrefix = "error ";

}  // namespace

FailureSink* InstallFailureSink(FailureSink* sink) { return installed.exchange(sink); }

unsigned long FailuresOnThisThread() { return failures_on_this_thread; }

void ReportFailure(std::string_view label, std::string_view where, std::string message) {
  ++failures_on_this_thread;
  // Loaded once, so the null test and the call use the same pointer even if another thread swaps
  // the sink between them.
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
  // For "error 1406: Data too long", end moves from 6 to 10, the colon, and "error 1406" is kept.
  size_t end = kStatementPrefix.size();
  while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
  // At the end of message substr gives an empty view, so a number without a colon also returns
  // whole.
  if (end == kStatementPrefix.size() || message.substr(end, 1) != ":") return std::string(message);
  return std::string(message.substr(0, end)) + " (the database's text is in the error log)";
}

std::string SocketErrorText(std::string_view label, int error_number, size_t max_bytes) {
  std::string text(label);
  text += error_number != 0 ? "   错误号：#" + std::to_string(error_number) : std::string(" 错误");
  if (text.size() <= max_bytes) return text;
  // A cut message never shows half a character.
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // With max_bytes 10 and a three-byte character at bytes 8 to 10, cut steps back to 8.
  text.resize(cut);
  return text;
}

}  // namespace ludora

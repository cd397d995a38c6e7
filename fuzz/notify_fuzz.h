// What the two notification targets (v2's and v3's) share: a database pool that has no
// session to give, so that every check before a payment is confirmed runs and nothing is
// ever confirmed, and a monitor that checks what the operator is shown.
#pragma once

#include <string>

#include "base/text_encoding.h"
#include "config/config.h"
#include "fuzz_check.h"
#include "log/server_log.h"

namespace fuzz {

// No session may be opened and none is waited for: the pool answers at once.
inline ludora::DatabaseConfig NoSessions() {
  ludora::DatabaseConfig database;
  database.pool_size = 0;
  database.wait_timeout_ms = 0;
  return database;
}

// The operator's view of the error log: whatever a body holds, each entry keeps to its
// own lines, and they are text the monitor can show.
class CheckingMonitor : public ludora::MonitorList {
 public:
  void Clear() override {}
  void Add(const std::string& line) override {
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(ludora::IsValidUtf8(line));
  }
};

}  // namespace fuzz

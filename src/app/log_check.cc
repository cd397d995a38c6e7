// Log check at start-up: the same create-with-folder rule the logs follow when written.
#include "app/log_check.h"

#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"
#include "log/server_log.h"

namespace ludora {
namespace {

bool CheckOne(const char* key, const std::string& path, std::string* error) {
  const UniqueFd file(OpenLogForAppend(path));
  if (!file) {
    *error = std::string(key) + ": cannot open " + path + " for appending: " +
             std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

bool CheckLogsWritable(const Config& config, std::string* error) {
  return CheckOne("log.requests", config.log.requests, error) &&
         CheckOne("log.errors", config.log.errors, error);
}

}  // namespace ludora

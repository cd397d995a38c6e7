// Log check at start-up: the same create-with-folder rule the logs follow when written.
#include "app/log_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace ludora {
namespace {

bool CheckOne(const char* key, const std::string& path, std::string* error) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::FILE* file = std::fopen(path.c_str(), "ae");
  if (file == nullptr) {
    *error = std::string(key) + ": cannot open " + path + " for appending: " +
             std::strerror(errno);
    return false;
  }
  std::fclose(file);
  return true;
}

}  // namespace

bool CheckLogsWritable(const Config& config, std::string* error) {
  return CheckOne("log.requests", config.log.requests, error) &&
         CheckOne("log.errors", config.log.errors, error);
}

}  // namespace ludora

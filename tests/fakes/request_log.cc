// Request log lines, built whole and written under a lock so lines never interleave.
#include "request_log.h"

namespace ludora::fake {
namespace {

void AppendJsonString(const std::string& text, std::string* out) {
  *out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      *out += escaped;
    } else {
      *out += static_cast<char>(c);
    }
  }
  *out += '"';
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out;
  AppendJsonString(text, &out);
  return out;
}

RequestLog::RequestLog(const std::string& path)
    : path_empty_(path.empty()), file_(path.empty() ? nullptr : std::fopen(path.c_str(), "a")) {}

void RequestLog::Write(const std::string& path, const std::string& query,
                       const std::map<std::string, std::string>& fields) {
  if (file_ == nullptr) return;
  std::string line = "{\"path\":";
  AppendJsonString(path, &line);
  line += ",\"query\":";
  AppendJsonString(query, &line);
  line += ",\"fields\":{";
  bool first = true;
  for (const auto& [name, value] : fields) {
    if (!first) line += ',';
    first = false;
    AppendJsonString(name, &line);
    line += ':';
    AppendJsonString(value, &line);
  }
  line += "}}\n";
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), file_.get());
  std::fflush(file_.get());
}

}  // namespace ludora::fake

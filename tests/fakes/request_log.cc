// Request log lines, built whole and written under a lock so lines never interleave,
// with secrets masked on the way in.
#include "request_log.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A secret's name: the app secret (code-to-session's "secret", or "appsecret" as WeChat's
// documents call it) and the merchant key ("key", which WeChat Pay never receives but a
// faulty signing step could send).
bool IsSecretName(const std::string& name) {
  for (const char* secret : {"secret", "appsecret", "key"}) {
    if (strcasecmp(name.c_str(), secret) == 0) return true;
  }
  return false;
}

const std::string& Masked(const std::string& name, const std::string& value) {
  static const std::string masked = kMaskedSecret;
  return !value.empty() && IsSecretName(name) ? masked : value;
}

// query with each secret parameter's value masked; everything else as it stands.
std::string MaskQuery(const std::string& query) {
  std::string out;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(start, end - start);
    std::size_t equals = pair.find('=');
    if (equals != std::string::npos) {
      pair = pair.substr(0, equals + 1) + Masked(pair.substr(0, equals), pair.substr(equals + 1));
    }
    out += pair;
    if (end < query.size()) out += '&';
    start = end + 1;
  }
  return out;
}

// The log file opened for appending, readable by its owner only: O_CREAT's mode for a new
// file, fchmod for one an older fake left open to others.
std::FILE* OpenPrivate(const std::string& path) {
  if (path.empty()) return nullptr;
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* file = fchmod(fd, 0600) == 0 ? fdopen(fd, "a") : nullptr;
  if (file == nullptr) close(fd);
  return file;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out;
  AppendJsonString(text, &out);
  return out;
}

RequestLog::RequestLog(const std::string& path)
    : path_empty_(path.empty()), file_(OpenPrivate(path)) {}

void RequestLog::Write(const std::string& path, const std::string& query,
                       const std::map<std::string, std::string>& fields) {
  if (file_ == nullptr) return;
  std::string line = "{\"path\":";
  AppendJsonString(path, &line);
  line += ",\"query\":";
  AppendJsonString(MaskQuery(query), &line);
  line += ",\"fields\":{";
  bool first = true;
  for (const auto& [name, value] : fields) {
    if (!first) line += ',';
    first = false;
    AppendJsonString(name, &line);
    line += ':';
    AppendJsonString(Masked(name, value), &line);
  }
  line += "}}\n";
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), file_.get());
  std::fflush(file_.get());
}

}  // namespace ludora::fake

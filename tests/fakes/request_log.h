// The fake's request log: one JSON object per line and request,
//   {"path":"/pay/orderquery","query":"","fields":{"appid":"wx...",...}}
// and one per attempt to deliver a payment notification (path "notify"; notifier.h).
// Strings are written byte for byte, escaping only '"', '\\' and control characters
// (as \u00XX), so a reader gets back exactly the bytes received, with one exception: the
// value of a query parameter or field named secret, appsecret or key (in any case) is
// written as *** unless it is empty. The log is kept for anyone debugging the server,
// and it must not hand them the app secrets or the merchant key; the file is made
// readable by its owner only all the same.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ludora::fake {

// What the log writes for a secret's value.
inline constexpr char kMaskedSecret[] = "***";

// text as a JSON string, quotes included, escaped as the log escapes it.
std::string JsonString(const std::string& text);

class RequestLog {
 public:
  // Appends to the file at path, created (or, made by an older fake, changed to) mode
  // 0600; an empty path keeps no log.
  explicit RequestLog(const std::string& path);
  // False when the file could not be opened.
  bool ok() const { return path_empty_ || file_ != nullptr; }
  // Writes one request as a whole line and flushes it.
  void Write(const std::string& path, const std::string& query,
             const std::map<std::string, std::string>& fields);

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  bool path_empty_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::mutex mutex_;
};

}  // namespace ludora::fake

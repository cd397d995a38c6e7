// Reading the secrets file: the mode is checked on the descriptor that is read, so the
// file cannot be swapped for another between the check and the read.
#include "secrets_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ludora::fake {
namespace {

// Far more than any real secrets file; a path naming some large file by mistake is
// refused instead of read whole.
constexpr std::size_t kMaxBytes = 64 * 1024;

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  const char* blanks = " \t\r";
  std::size_t start = line.find_first_not_of(blanks);
  while (start != std::string::npos) {
    std::size_t end = line.find_first_of(blanks, start);
    words.push_back(line.substr(start, end == std::string::npos ? end : end - start));
    start = end == std::string::npos ? end : line.find_first_not_of(blanks, end);
  }
  return words;
}

// Takes one line's words into *secrets; on a bad line *error says what is wrong with it
// without repeating it, since it may hold a secret.
bool TakeLine(const std::vector<std::string>& words, FakeSecrets* secrets, std::string* error) {
  if (words[0] == "app" && words.size() == 3) {
    if (!secrets->apps.emplace(words[1], words[2]).second) {
      *error = "app " + words[1] + " is given twice";
      return false;
    }
    return true;
  }
  if (words[0] == "merchant-key" && words.size() == 2) {
    if (!secrets->merchant_key.empty()) {
      *error = "merchant-key is given twice";
      return false;
    }
    secrets->merchant_key = words[1];
    return true;
  }
  if (words[0] == "v3-key" && words.size() == 2) {
    if (!secrets->v3_key.empty()) {
      *error = "v3-key is given twice";
      return false;
    }
    secrets->v3_key = words[1];
    return true;
  }
  *error = "want \"app ID SECRET\", \"merchant-key KEY\" or \"v3-key KEY\"";
  return false;
}

std::optional<FakeSecrets> Parse(const std::string& text, const std::string& path,
                                 std::string* error) {
  FakeSecrets secrets;
  std::size_t start = 0;
  for (int number = 1; start < text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> words = Words(text.substr(start, end - start));
    start = end + 1;
    if (words.empty() || words[0].starts_with("#")) continue;
    std::string problem;
    if (!TakeLine(words, &secrets, &problem)) {
      *error = "secrets file " + path + ", line " + std::to_string(number) + ": " + problem;
      return std::nullopt;
    }
  }
  const char* missing = secrets.apps.empty()           ? "app ID SECRET"
                        : secrets.merchant_key.empty() ? "merchant-key KEY"
                                                       : nullptr;
  if (missing != nullptr) {
    *error = "secrets file " + path + " has no \"" + missing + "\" line";
    return std::nullopt;
  }
  return secrets;
}

}  // namespace

std::optional<FakeSecrets> ReadSecretsFile(const std::string& path, std::string* error) {
  // Non-blocking, so a FIFO given by mistake is refused below rather than waited on.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = "cannot open secrets file " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct Closer {
    ~Closer() { close(fd); }
    int fd;
  } closer{fd};
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    *error = "secrets file " + path + " is not a regular file";
    return std::nullopt;
  }
  if ((status.st_mode & 077) != 0) {
    *error = "secrets file " + path + " has mode " + Octal(status.st_mode) +
             ", open to group or others; it must be mode 0600 or stricter (chmod 600 " +
             path + ")";
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = "cannot read secrets file " + path + ": " + std::strerror(errno);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > kMaxBytes) {
      *error = "secrets file " + path + " is larger than " + std::to_string(kMaxBytes) +
               " bytes: not a secrets file";
      return std::nullopt;
    }
  }
  return Parse(text, path, error);
}

}  // namespace ludora::fake

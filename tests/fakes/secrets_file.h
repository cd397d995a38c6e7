// The secrets wechat_fake holds, the mini-programs' app secrets and the merchant key,
// read from a private file (--secrets-file): on the command line every local user could
// read them (ps, /proc/PID/cmdline).
//
// The file holds one entry a line, words apart by spaces or tabs:
//   app ID SECRET        one line for each mini-program, at least one
//   merchant-key KEY     exactly one
//   v3-key KEY           the APIv3 key, at most one
// Blank lines and lines starting with '#' are skipped.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace ludora::fake {

struct FakeSecrets {
  std::map<std::string, std::string> apps;  // app id -> secret
  std::string merchant_key;
  std::string v3_key;  // "" when the file has none
};

// Reads the file at path. It must be a regular file that neither group nor others may
// read or write (mode 0600 or stricter). On failure returns nullopt with *error saying
// why; errors name a line by its number and never quote a secret.
std::optional<FakeSecrets> ReadSecretsFile(const std::string& path, std::string* error);

}  // namespace ludora::fake

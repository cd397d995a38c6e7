// Test paths: the build writes the defaults in; the environment may override them.
#include "support/test_paths.h"

#include <cstdlib>

namespace ludora::testing {
namespace {

std::string FromEnvironment(const char* name, const char* built_in) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : built_in;
}

}  // namespace

std::string SourceDir() { return FromEnvironment("LUDORA_SOURCE_DIR", LUDORA_SOURCE_DIR); }
std::string LudoraBinary() { return FromEnvironment("LUDORA_BINARY", LUDORA_BINARY); }
std::string WechatFakeBinary() {
  return FromEnvironment("LUDORA_WECHAT_FAKE", LUDORA_WECHAT_FAKE);
}
std::string TestMariadbDir() {
  return FromEnvironment("LUDORA_TEST_MARIADB_DIR", LUDORA_TEST_MARIADB_DIR);
}

}  // namespace ludora::testing

// Where the tests find the repository, the server binary, the local WeChat services and
// the private MariaDB. Each can be overridden by an environment variable of the same
// name, for runs by hand.
#pragma once

#include <string>

namespace ludora::testing {

std::string SourceDir();         // LUDORA_SOURCE_DIR: the repository's top folder
std::string LudoraBinary();      // LUDORA_BINARY: the built ludora program
std::string WechatFakeBinary();  // LUDORA_WECHAT_FAKE: the local WeChat services program
std::string TestMariadbDir();    // LUDORA_TEST_MARIADB_DIR: the private MariaDB's folder

}  // namespace ludora::testing

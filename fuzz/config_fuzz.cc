// Fuzzes the loading of the configuration file: any text must be either refused with a
// one-line reason or loaded, and a loaded configuration described and loaded again must
// come back the same, but for its secrets, which the description masks.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/config.h"
#include "app/config_keys.h"
#include "fuzz_check.h"
#include "gbk_module.h"

namespace {

// LoadConfig reads a file, so each input is written to one in a folder of its own, in
// memory where there is a tmpfs: rewriting a file on ext4 flushes it to disk each time.
const std::filesystem::path& Folder() {
  // Never destroyed, so that it is still there when the folder is removed at exit.
  static const std::filesystem::path* folder = [] {
    std::error_code ignored;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ignored)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "ludora-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    // Gone when the fuzzer ends its run; a crash leaves it for the one who looks into it.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Folder(), ignored);
    });
    return new std::filesystem::path(pattern);
  }();
  return *folder;
}

std::string WriteFile(const std::string& name, std::string_view text) {
  const std::string path = (Folder() / name).string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  FUZZ_CHECK(out.good());
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KeepGbkModuleLoaded();  // the store's text_encoding is checked by opening converters
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path =
      WriteFile("ludora.toml", std::string_view(reinterpret_cast<const char*>(data), size));
  ludora::Config config;
  std::string error;
  if (!ludora::LoadConfig(path, &config, &error)) {
    FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
    return 0;
  }

  const std::string described = WriteFile("described.toml", ludora::DescribeConfig(config));
  ludora::Config again;
  error.clear();
  FUZZ_CHECK(ludora::LoadConfig(described, &again, &error));
  for (const ludora::ConfigKey& key : ludora::ConfigKeys()) {
    if (key.secret && !key.text(config).empty()) key.text(config) = "********";
  }
  FUZZ_CHECK(again == config);
  return 0;
}

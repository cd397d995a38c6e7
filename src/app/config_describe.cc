// Describing a configuration: the effective settings as TOML text that loads back to
// the same values, with every secret masked so that the text may be printed.
#include <string>
#include <string_view>

#include "app/config.h"
#include "app/config_keys.h"

namespace ludora {
namespace {

constexpr std::string_view kMask = "********";

std::string ValueText(const ConfigKey& key, Config& config) {
  if (key.type == ConfigKey::Type::kInteger) return std::to_string(key.integer(config));
  if (key.type == ConfigKey::Type::kBoolean) return key.boolean(config) ? "true" : "false";
  const std::string& text = key.text(config);
  if (key.secret && !text.empty()) return TomlQuote(kMask);
  return TomlQuote(text);
}

}  // namespace

std::string DescribeConfig(const Config& config) {
  // The key table reaches fields through mutable references; a copy keeps config intact.
  Config copy = config;
  std::string described;
  std::string_view table;
  for (const ConfigKey& key : ConfigKeys()) {
    if (key.table != table) {
      table = key.table;
      if (!described.empty()) described += '\n';
      described += "[" + std::string(table) + "]\n";
    }
    described += std::string(key.name) + " = " + ValueText(key, copy) + "\n";
  }
  return described;
}

}  // namespace ludora

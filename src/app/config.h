// Loading the configuration from its TOML file, and describing it with secrets masked.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"

namespace ludora {

// The configuration a file holding no keys at all would give; relative default paths
// (var/log/..., var/ftp) are resolved against base_dir.
Config DefaultConfig(const std::string& base_dir);

// Reads and validates the TOML file at path. On success fills *config and returns true.
// On failure returns false and sets *error to one line that names the offending key
// (or the file, for a syntax error). Missing keys keep their defaults. When warnings is
// given, it gets one line for each setting that is accepted but likely a mistake (a key
// whose default is unsafe for money, left out by a file written before the key existed),
// each naming the key.
bool LoadConfig(const std::string& path, Config* config, std::string* error,
                std::vector<std::string>* warnings = nullptr);

// The effective configuration as TOML text, every secret replaced by a mask, so that it
// can be printed or logged safely.
std::string DescribeConfig(const Config& config);

}  // namespace ludora

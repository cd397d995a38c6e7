// The one table of configuration keys: each key's table and name, its type, where its
// value lives in Config, which values it accepts, and whether it is a path or a secret.
// Loading a file and describing a configuration both walk this table, so a key is
// declared once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"

namespace ludora {

// Checks a text value after it was read (and, for a path, resolved). Returns "" when
// the value is accepted, otherwise the reason it is refused, e.g. "must not be empty".
// May bring an accepted value into its canonical form.
using TextRule = std::string (*)(std::string& value);

struct ConfigKey {
  enum class Type { kInteger, kText, kBoolean };

  std::string_view table;  // "server", "wechat.app_in"
  std::string_view name;   // "port", "id"
  Type type;
  int& (*integer)(Config&) = nullptr;       // the field of an integer key
  std::string& (*text)(Config&) = nullptr;  // the field of a text key
  bool& (*boolean)(Config&) = nullptr;      // the field of a boolean key
  int64_t min = 0;                          // the accepted range of an integer key
  int64_t max = 0;
  TextRule rule = nullptr;  // the accepted values of a text key; nullptr accepts any
  bool path = false;        // a non-empty value is resolved against the file's folder
  bool secret = false;      // never shown in the clear

  // "table.name", as the key is written in messages.
  std::string FullName() const;
};

// Every key, grouped by table, in the order a configuration is described.
std::span<const ConfigKey> ConfigKeys();

// Reads database.hosts, "HOST:PORT,HOST:PORT,..." with blanks around the entries
// allowed. Returns "" when the list is accepted, after bringing value into its canonical
// form (no blanks) and, when nodes is given, setting *nodes to its entries in order;
// otherwise the reason it is refused. "" is the empty list.
std::string ParseDatabaseHosts(std::string& value, std::vector<DatabaseNode>* nodes);

// The TOML basic-string form of text: in double quotes, with quotes, backslashes and
// control characters escaped.
std::string TomlQuote(std::string_view text);

}  // namespace ludora

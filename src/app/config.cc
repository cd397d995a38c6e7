// Loading the configuration: the defaults, reading and parsing the TOML file, refusing
// unknown keys, wrong types and impossible values, and resolving relative paths against
// the file's folder. What each key accepts is in the key table (config_keys.h).
#include "app/config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <toml++/toml.h>

#include "app/config_keys.h"
#include "net/listen_socket.h"
#include "wechat/client_cert_files.h"
#include "wechat/pay_v3_keys.h"

namespace ludora {
namespace {

namespace fs = std::filesystem;

// path made absolute and lexically normal ("" is the current folder); only normalised
// when that fails.
fs::path AbsoluteNormal(const fs::path& path) {
  std::error_code ignored;
  fs::path absolute = fs::absolute(path.empty() ? fs::path(".") : path, ignored);
  return (absolute.empty() ? path : absolute).lexically_normal();
}

// An absolute path stays as it is; a relative one is taken from base. Either way the
// result is normalised and carries no trailing "/".
std::string ResolvePath(const fs::path& base, const std::string& value) {
  fs::path resolved = (base / value).lexically_normal();
  if (!resolved.has_filename() && resolved != resolved.root_path()) {
    resolved = resolved.parent_path();
  }
  return resolved.string();
}

bool ReadWholeFile(const std::string& path, std::string* text, std::string* error) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (file != nullptr) {
    char buffer[8192];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
      text->append(buffer, count);
    }
    if (!std::ferror(file.get())) return true;
  }
  *error = "cannot read " + path + ": " + std::strerror(errno);
  return false;
}

std::string TypeName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    case toml::node_type::none: break;
  }
  return "nothing";
}

// The dotted name of a key inside the table named prefix. A name that is not a bare
// TOML key is quoted, so a quoted "server.port" never passes for server.port.
std::string JoinKey(const std::string& prefix, std::string_view name) {
  const bool bare = !name.empty() && name.find_first_not_of(
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") == name.npos;
  const std::string key = bare ? std::string(name) : TomlQuote(name);
  return prefix.empty() ? key : prefix + "." + key;
}

const ConfigKey* FindKey(const std::string& full_name) {
  for (const ConfigKey& key : ConfigKeys()) {
    if (key.FullName() == full_name) return &key;
  }
  return nullptr;
}

bool IsKnownTable(const std::string& name) {
  for (const ConfigKey& key : ConfigKeys()) {
    if (key.table == name || key.table.starts_with(name + ".")) return true;
  }
  return false;
}

std::string RangeProblem(const ConfigKey& key, int64_t value) {
  const std::string got = ", got " + std::to_string(value);
  if (key.max == std::numeric_limits<int>::max()) {
    if (value < key.min) return "must be at least " + std::to_string(key.min) + got;
    return "must be at most " + std::to_string(key.max) + got;
  }
  return "must be " + std::to_string(key.min) + " to " + std::to_string(key.max) + got;
}

// Walks a parsed document into a Config that starts from the defaults, stopping at
// the first problem.
class Loader {
 public:
  Loader(const fs::path& base, Config* config, std::string* error)
      : base_(base), config_(config), error_(error) {}

  bool ReadTable(const toml::table& table, const std::string& prefix) {
    for (const auto& [name, node] : table) {
      const std::string path = JoinKey(prefix, name.str());
      if (const ConfigKey* key = FindKey(path)) {
        if (!ReadValue(*key, node)) return false;
      } else if (!IsKnownTable(path)) {
        return Fail(path, node.is_table() ? "unknown table" : "unknown key");
      } else if (!node.is_table()) {
        return Fail(path, "expected a table, got " + TypeName(node));
      } else if (!ReadTable(*node.as_table(), path)) {
        return false;
      }
    }
    return true;
  }

 private:
  bool ReadValue(const ConfigKey& key, const toml::node& node) {
    switch (key.type) {
      case ConfigKey::Type::kInteger: return ReadInteger(key, node);
      case ConfigKey::Type::kBoolean: return ReadBoolean(key, node);
      case ConfigKey::Type::kText: break;
    }
    return ReadText(key, node);
  }

  bool ReadBoolean(const ConfigKey& key, const toml::node& node) {
    const toml::value<bool>* value = node.as_boolean();
    if (value == nullptr) return Fail(key.FullName(), "expected a boolean, got " + TypeName(node));
    key.boolean(*config_) = value->get();
    return true;
  }

  bool ReadInteger(const ConfigKey& key, const toml::node& node) {
    const toml::value<int64_t>* integer = node.as_integer();
    if (integer == nullptr) {
      return Fail(key.FullName(), "expected an integer, got " + TypeName(node));
    }
    const int64_t value = integer->get();
    if (value < key.min || value > key.max) return Fail(key.FullName(), RangeProblem(key, value));
    key.integer(*config_) = static_cast<int>(value);
    return true;
  }

  bool ReadText(const ConfigKey& key, const toml::node& node) {
    const toml::value<std::string>* text = node.as_string();
    if (text == nullptr) return Fail(key.FullName(), "expected a string, got " + TypeName(node));
    std::string value = text->get();
    if (key.path && !value.empty()) value = ResolvePath(base_, value);
    if (key.rule != nullptr) {
      const std::string problem = key.rule(value);
      if (!problem.empty()) return Fail(key.FullName(), problem);
    }
    key.text(*config_) = std::move(value);
    return true;
  }

  bool Fail(const std::string& key, const std::string& problem) {
    *error_ = key + ": " + problem;
    return false;
  }

  fs::path base_;
  Config* config_;
  std::string* error_;
};

// "file:line:column: what is wrong", on one line.
std::string SyntaxError(const std::string& path, const toml::parse_error& error) {
  std::string description(error.description());
  for (char& ch : description) {
    if (ch == '\n' || ch == '\r') ch = ' ';
  }
  return path + ":" + std::to_string(error.source().begin.line) + ":" +
         std::to_string(error.source().begin.column) + ": " + description;
}

// The merchant's client certificate comes as a pair of files that belong together, or
// not at all: half a pair, or a key of another certificate, would only fail at the first
// refund, long after the start.
bool CheckMerchantCertificate(const PayConfig& pay, std::string* error) {
  constexpr const char* kCert = "pay.client_cert_file";
  constexpr const char* kKey = "pay.client_key_file";
  if (pay.client_cert_file.empty() != pay.client_key_file.empty()) {
    const bool cert_missing = pay.client_cert_file.empty();
    *error = std::string(cert_missing ? kCert : kKey) + ": must be set together with " +
             (cert_missing ? kKey : kCert) +
             " (the merchant platform's apiclient_cert.pem and apiclient_key.pem), or both "
             "left \"\"";
    return false;
  }
  if (pay.client_cert_file.empty()) return true;
  const ClientCertFilesCheck check =
      CheckClientCertFiles({pay.client_cert_file, pay.client_key_file});
  switch (check.fault) {
    case ClientCertFilesCheck::kNone: return true;
    case ClientCertFilesCheck::kCertificate: *error = std::string(kCert) + ": "; break;
    case ClientCertFilesCheck::kKey:
    case ClientCertFilesCheck::kMismatch: *error = std::string(kKey) + ": "; break;
  }
  *error += check.reason;
  return false;
}

// The merchant's private key is one file under two keys: apiclient_key.pem signs v3's
// requests and, with its certificate, opens v2's refund connections. Either key names it
// for both; the certificate's key is taken only with a certificate, so that the pair
// stays whole or absent.
void ShareMerchantKey(PayConfig& pay) {
  if (pay.merchant_private_key_file.empty()) pay.merchant_private_key_file = pay.client_key_file;
  if (pay.client_key_file.empty() && !pay.client_cert_file.empty()) {
    pay.client_key_file = pay.merchant_private_key_file;
  }
}

// API v3's keys are loaded once here, so that a wrong file or key shows at the start (and
// in --check-config) instead of as WeChat Pay's refusal of the first order. They are
// checked whenever an APIv3 key is given: orders placed under v3 stay v3's after a switch
// back to v2.
bool CheckPayV3Keys(const PayConfig& pay, std::string* error) {
  if (pay.api == "v3" && pay.v3_key.empty()) {
    *error = "pay.v3_key: must be set with pay.api = \"v3\": the APIv3 key set in the "
             "merchant platform (Account Center, API security)";
    return false;
  }
  if (pay.v3_key.empty()) return true;
  PayV3KeyProblem problem;
  if (PayV3Keys::Load(pay, &problem)) return true;
  *error = problem.key + ": " + problem.problem;
  return false;
}

}  // namespace

Config DefaultConfig(const std::string& base_dir) {
  const fs::path base = AbsoluteNormal(base_dir);
  Config config;
  config.log.requests = ResolvePath(base, "var/log/loglog.txt");
  config.log.errors = ResolvePath(base, "var/log/loglogerr.txt");
  config.store.root = ResolvePath(base, "var/ftp");
  return config;
}

namespace {

// The lines LoadConfig's warnings get for an accepted configuration.
std::vector<std::string> Warnings(const toml::table& document, const Config& config) {
  std::vector<std::string> warnings;
  // Kept from before the key existed, a file takes any fee the mini-program sends.
  if (!document.at_path("pay.fee_check")) {
    warnings.push_back(
        "pay.fee_check is not set, so it is \"off\": every enrollment is charged the fee "
        "the mini-program sends, and anyone can pay 1 fen for any entry. Set it to "
        "\"catalogue\" to charge the catalogue's price, or to \"off\" if the "
        "mini-program computes the fee (this silences the warning)");
  }
  // WeChat Pay asks and notifies about an order under the API that placed it: orders
  // placed under v2 before the switch are confirmed, closed and refunded with its key.
  if (config.pay.api == "v3" && config.pay.merchant_key.empty()) {
    warnings.push_back(
        "pay.merchant_key is not set while pay.api = \"v3\": orders placed under v2 before "
        "the switch cannot be confirmed, closed or refunded. Keep it set until every v2 "
        "order is paid or lapsed (after pay.reconcile_window_h and enroll.hold_s); a "
        "merchant that never used v2 needs none");
  }
  std::string address;
  int port = 0;
  if (!config.admin.listen.empty() && SplitListenAddress(config.admin.listen, &address, &port) &&
      !address.starts_with("127.")) {
    warnings.push_back("admin.listen = \"" + config.admin.listen +
                       "\" is not a loopback address: anyone who reaches it sees the status "
                       "page with participants' request lines; reach it through an SSH tunnel "
                       "instead");
  }
  if (!config.console.listen.empty() &&
      SplitListenAddress(config.console.listen, &address, &port) && !address.starts_with("127.")) {
    warnings.push_back("console.listen = \"" + config.console.listen +
                       "\" is not a loopback address: the console speaks plain HTTP, so "
                       "passwords and session cookies would cross the network readable; put "
                       "it on 127.0.0.1 behind the TLS front (deploy/nginx/ludora.conf)");
  }
  return warnings;
}

}  // namespace

bool LoadConfig(const std::string& path, Config* config, std::string* error,
                std::vector<std::string>* warnings) {
  std::string text;
  if (!ReadWholeFile(path, &text, error)) return false;

  toml::table document;
  try {
    document = toml::parse(text, path);
  } catch (const toml::parse_error& parse_error) {
    *error = SyntaxError(path, parse_error);
    return false;
  }

  const fs::path base = AbsoluteNormal(path).parent_path();
  Config loaded = DefaultConfig(base.string());
  if (!Loader(base, &loaded, error).ReadTable(document, "")) return false;
  // A PROXY header is believed only from a trusted proxy; with none, no connection at all
  // could be served.
  if (loaded.server.proxy_protocol && loaded.server.trusted_proxies.empty()) {
    *error = "server.proxy_protocol: needs server.trusted_proxies, the balancers allowed to "
             "send PROXY headers";
    return false;
  }
  // A session goes either over the socket or to the cluster's nodes; taking one of them
  // silently would hide which the operator meant.
  if (!loaded.database.hosts.empty() && !loaded.database.socket.empty()) {
    *error = "database.hosts: cannot be used together with database.socket; set one of them";
    return false;
  }
  ShareMerchantKey(loaded.pay);
  if (!CheckMerchantCertificate(loaded.pay, error)) return false;
  if (!CheckPayV3Keys(loaded.pay, error)) return false;
  // Parsed once here, so that opening a session does no parsing.
  ParseDatabaseHosts(loaded.database.hosts, &loaded.database.nodes);
  if (warnings != nullptr) *warnings = Warnings(document, loaded);
  *config = std::move(loaded);
  return true;
}

}  // namespace ludora

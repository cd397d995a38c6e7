// The table of configuration keys and the rules their values must follow.
#include "app/config_keys.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "base/text_encoding.h"
#include "net/socket_address.h"

namespace ludora {
namespace {

// Builds one row for each setting and holds the checks that run on text settings. A row ties a
// table and key name to an accessor into Config, and the loader and DescribeConfig both walk the
// same rows, so a setting added here is read, checked and printed without further code. The loader
// finds a row by its full name, resolves a path value, runs the row's rule and stores what the
// rule left in the value. A rule answers "" to accept or a description of the problem to refuse,
// and may rewrite the value into a canonical form. Rules run just for keys present in the file and
// see one value at a time, so conditions between keys are checked in LoadConfig after the whole
// table is read.
constexpr int64_t kIntMax = std::numeric_limits<int>::max();
// A day: longer waits are surely a typing error, and waits are counted in milliseconds.
constexpr int64_t kLongestWait = 86400;

using IntField = int& (*)(Config&);
using TextField = std::string& (*)(Config&);

// The accessor set must match the type given: the loader and ValueText choose integer, boolean or
// text by key.type and call that accessor without a check.
ConfigKey Integer(std::string_view table, std::string_view name, IntField field,
                  int64_t min, int64_t max = kIntMax) {
  ConfigKey key{table, name, ConfigKey::Type::kInteger};
  key.integer = field;
  // Both bounds are inclusive. They are held as int64_t like TOML's integers, and the loader
  // compares before it narrows to int, so max may not exceed what an int holds. The largest wait
  // in the table, 86400 * 1000 = 86400000 ms, still fits.
  key.min = min;
  key.max = max;
  return key;
}

ConfigKey Boolean(std::string_view table, std::string_view name, bool& (*field)(Config&)) {
  ConfigKey key{table, name, ConfigKey::Type::kBoolean};
  key.boolean = field;
  return key;
}

ConfigKey Text(std::string_view table, std::string_view name, TextField field,
               TextRule rule = nullptr) {
  ConfigKey key{table, name, ConfigKey::Type::kText};
  key.text = field;
  key.rule = rule;
  return key;
}

// A relative value is taken from the configuration file's folder before the rule runs, so rules
// that open the file or folder see the resolved path. An empty value is not resolved and reaches
// the rule as "", which is what lets NotEmpty and the "empty or" rules work on paths.
ConfigKey Path(std::string_view table, std::string_view name, TextField field,
               TextRule rule = nullptr) {
  ConfigKey key = Text(table, name, field, rule);
  key.path = true;
  return key;
}

// DescribeConfig prints a mask in place of a non-empty secret; an empty one prints as "", which
// shows that it is unset. A key holding a password or key must be made here and not with Text, or
// its value is printed in full.
ConfigKey Secret(std::string_view table, std::string_view name, TextField field) {
  ConfigKey key = Text(table, name, field);
  key.secret = true;
  return key;
}

// ---- Rules for text values ----

std::string NotEmpty(std::string& value) {
  // The loader puts the key's full name and ": " in front of a problem, so a rule words it to read
  // on from there and does not name the key itself.
  return value.empty() ? "must not be empty" : "";
}

// inet_pton wants all four decimal parts, so short forms such as "127.1" and host names are
// refused, and so is "".
bool IsDottedIpv4(const std::string& value) {
  in_addr address{};
  return inet_pton(AF_INET, value.c_str(), &address) == 1;
}

std::string Ipv4(std::string& value) {
  if (IsDottedIpv4(value)) return "";
  return "must be a dotted IPv4 address, got " + TomlQuote(value);
}

std::string EmptyOrIpv4(std::string& value) {
  if (value.empty() || IsDottedIpv4(value)) return "";
  return "must be \"\" or a dotted IPv4 address, got " + TomlQuote(value);
}

// The entries of a comma-separated list, blanks around each dropped; none for "".
std::vector<std::string> CommaEntries(const std::string& value) {
  std::vector<std::string> entries;
  // start <= size, not <, lets a trailing comma yield a last empty entry that the callers can
  // refuse. For "a," (size 2) the first pass gives "a" and sets start to 2; the second finds no
  // comma, takes the empty rest and sets start to 3, which ends the loop. The value.empty() test
  // keeps "" from giving one empty entry in the same way.
  size_t start = 0;
  while (!value.empty() && start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    std::string entry = value.substr(start, comma - start);
    // For an entry of blanks alone, find_first_not_of gives npos and the whole entry is erased. In
    // the next line npos + 1 wraps to 0, which erases from the start of a string already empty.
    entry.erase(0, entry.find_first_not_of(" \t"));
    entry.erase(entry.find_last_not_of(" \t") + 1);
    entries.push_back(std::move(entry));
    start = comma + 1;
  }
  return entries;
}

// The comma is left out while joined is still empty, so an empty first entry would lose its
// separator. The rules refuse empty entries before they call this.
std::string JoinedByCommas(const std::vector<std::string>& entries) {
  std::string joined;
  for (const std::string& entry : entries) joined += (joined.empty() ? "" : ",") + entry;
  return joined;
}

// "127.0.0.1, ::1": IPv4 and IPv6 addresses, read as the server reads them; blanks
// around the addresses are dropped.
std::string AddressList(std::string& value) {
  const std::string refusal =
      "must be \"\" or IPv4 and IPv6 addresses separated by commas, got " + TomlQuote(value) +
      ": ";
  const std::vector<std::string> addresses = CommaEntries(value);
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (addresses[i].empty()) return refusal + "entry " + std::to_string(i + 1) + " is empty";
    // Just the success of the parse matters here; the port 0 and the parsed address are dropped.
    if (!CSocketAddress::Parse(addresses[i], 0)) {
      return refusal + TomlQuote(addresses[i]) + " is no IPv4 or IPv6 address";
    }
  }
  value = JoinedByCommas(addresses);
  return "";
}

std::string LogFormat(std::string& value) {
  if (value == "text" || value == "json") return "";
  return "must be \"text\" or \"json\", got " + TomlQuote(value);
}

std::string MonitorKind(std::string& value) {
  if (value == "console" || value == "none") return "";
  return "must be \"console\" or \"none\", got " + TomlQuote(value);
}

std::string KnownEncoding(std::string& value) {
  if (IsKnownEncoding(value)) return "";
  return "unknown text encoding " + TomlQuote(value);
}

// "ADDRESS:PORT" with a dotted IPv4 address and a port from 1 to 65535.
std::string EmptyOrListenAddress(std::string& value) {
  if (value.empty()) return "";
  const std::string refusal =
      "must be \"\" or \"ADDRESS:PORT\" with a dotted IPv4 address, got " + TomlQuote(value);
  // The last colon splits address from port. An IPv6 address then fails the IPv4 test on the part
  // before it, and so does a bare ":8080", whose address part is empty.
  const size_t colon = value.rfind(':');
  if (colon == std::string::npos || !IsDottedIpv4(value.substr(0, colon))) return refusal;
  const std::string port = value.substr(colon + 1);
  // At most five digits and nothing else keeps std::stoi from throwing: the largest number it can
  // meet is 99999, which the range test below refuses. A sign or a blank is refused here as well.
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos) {
    return refusal;
  }
  const int number = std::stoi(port);
  return number >= 1 && number <= 65535 ? "" : refusal;
}

// "name, name": host names as a browser sends them in Host, without a port; blanks
// around them are dropped and letters are compared in any case.
std::string HostNameList(std::string& value) {
  std::vector<std::string> names = CommaEntries(value);
  for (std::string& name : names) {
    // A colon is not among the allowed characters, so a name with a port, such as
    // "example.com:443", is refused and not silently cut. An empty entry is tested on its own
    // because the character search finds nothing wrong in it.
    if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                               "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") !=
                            std::string::npos) {
      return "must be \"\" or host names (letters, digits, \".\" and \"-\") separated by "
             "commas, got " + TomlQuote(value);
    }
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  value = JoinedByCommas(names);
  return "";
}

// The rule form of ParseDatabaseHosts: it checks and rewrites the text but keeps no nodes, since a
// rule sees the value alone. LoadConfig parses the accepted text again to fill database.nodes.
std::string DatabaseHosts(std::string& value) { return ParseDatabaseHosts(value, nullptr); }

// An explicit "off" is accepted here without remark. The warning in LoadConfig depends on whether
// the key is in the document, because the value alone cannot tell a chosen "off" from the default.
std::string FeeCheck(std::string& value) {
  if (value == "off" || value == "catalogue") return "";
  return "must be \"off\" or \"catalogue\", got " + TomlQuote(value);
}

std::string FeeUnit(std::string& value) {
  if (value == "yuan" || value == "fen") return "";
  return "must be \"yuan\" or \"fen\", got " + TomlQuote(value);
}

// Reading one byte proves the file can be read: a folder opens but fails the read.
std::string EmptyOrReadableFile(std::string& value) {
  if (value.empty()) return "";
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(value.c_str(), "rb"), std::fclose);
  // An empty file also gives EOF, but without the error flag, so it passes: this rule proves that
  // the file can be read, not that its content is usable. Certificates and keys are examined later
  // in LoadConfig.
  if (file != nullptr && (std::fgetc(file.get()) != EOF || !std::ferror(file.get()))) return "";
  return "cannot read " + value + ": " + std::strerror(errno);
}

std::string EmptyOrDirectory(std::string& value) {
  if (value.empty()) return "";
  struct stat info {};
  // stat follows symbolic links, so a link to a directory is accepted. Whether its entries can be
  // read is not tested.
  if (stat(value.c_str(), &info) != 0) return "cannot open " + value + ": " + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return value + " is not a directory";
  return "";
}

// The paths of the web services are appended to the base, so a trailing "/" is dropped.
std::string HttpsBase(std::string& value) {
  constexpr std::string_view kScheme = "https://";
  if (!value.starts_with(kScheme)) return "must start with \"https://\", got " + TomlQuote(value);
  while (value.size() > kScheme.size() && value.back() == '/') value.pop_back();
  const std::string_view authority = std::string_view(value).substr(kScheme.size());
  if (authority.empty() || authority.front() == ':' || authority.front() == '/') {
    return "has no host name: " + TomlQuote(value);
  }
  return "";
}

// The exact spelling matters: LoadConfig compares pay.api with "v3" to decide whether an APIv3 key
// is required. That check cannot be made here, since v3_key may come later in the file.
std::string PayApi(std::string& value) {
  if (value == "v2" || value == "v3") return "";
  return "must be \"v2\" or \"v3\", got " + TomlQuote(value);
}

// A certificate's serial number as the merchant platform shows it: hexadecimal digits,
// kept in upper case as WeChat Pay writes them.
std::string EmptyOrSerial(std::string& value) {
  // The empty string has no wrong character, so it passes without a test of its own. Separators
  // are refused, not removed: "5a3f" becomes "5A3F", while "5a:3f" and "0x5a3f" are errors.
  if (value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return "must be \"\" or the certificate's serial number in hexadecimal digits, got " +
           TomlQuote(value);
  }
  for (char& ch : value) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return "";
}

std::string EmptyOrPublicKeyId(std::string& value) {
  constexpr std::string_view kPrefix = "PUB_KEY_ID_";
  const bool plain = value.find_first_not_of(
                         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") ==
                     std::string::npos;
  // The size test demands at least one character after the prefix, so "PUB_KEY_ID_" alone is
  // refused.
  if (value.empty() || (plain && value.size() > kPrefix.size() && value.starts_with(kPrefix))) {
    return "";
  }
  return "must be \"\" or the id of WeChat Pay's public key, \"PUB_KEY_ID_\" and its "
         "digits, got " + TomlQuote(value);
}

// The path part of the https notify_url: "/" and letters, digits, "-", "_", ".", "/";
// apart from v2's notify path, whose notifications are another kind.
std::string NotifyPath(std::string& value) {
  // More than one character is required, so "/" alone is refused along with "". A query string or
  // percent-encoding cannot pass either, as "?" and "%" are not in the set.
  const bool plain =
      value.size() > 1 && value.front() == '/' &&
      value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                              "-_./") == std::string::npos;
  if (!plain) {
    return "must be a path such as \"/wxpay/notify-v3\" (\"/\", then letters, digits, "
           "\"-\", \"_\", \".\" and \"/\"), got " + TomlQuote(value);
  }
  if (value == "/wxpay/pay.php") return "must differ from v2's notify path /wxpay/pay.php";
  return "";
}

// ---- The table ----

std::vector<ConfigKey> MakeKeys() {
  using S = std::string&;
  // Rows of one table must stay next to each other: DescribeConfig writes a [table] header
  // whenever the table changes from one row to the next, and a table split in two would get its
  // header twice, which TOML refuses on loading. The order here is also the order of the printed
  // text. Each accessor is a lambda without captures, which is what lets it convert to the plain
  // function pointer a row holds.
  return {
      Text("server", "address", [](Config& c) -> S { return c.server.address; }, EmptyOrIpv4),
      Integer("server", "port", [](Config& c) -> int& { return c.server.port; }, 0, 65535),
      Integer("server", "backlog", [](Config& c) -> int& { return c.server.backlog; }, 1),
      Integer("server", "max_workers", [](Config& c) -> int& { return c.server.max_workers; }, 1,
              4096),
      Integer("server", "max_connections",
              [](Config& c) -> int& { return c.server.max_connections; }, 1, 1000000),
      Integer("server", "read_timeout_s",
              [](Config& c) -> int& { return c.server.read_timeout_s; }, 1,
              kLongestWait),
      Integer("server", "send_timeout_s",
              [](Config& c) -> int& { return c.server.send_timeout_s; }, 1,
              kLongestWait),
      Integer("server", "min_send_rate",
              [](Config& c) -> int& { return c.server.min_send_rate; }, 1),
      Integer("server", "shutdown_grace_s",
              [](Config& c) -> int& { return c.server.shutdown_grace_s; }, 0,
              kLongestWait),
      Text("server", "trusted_proxies", [](Config& c) -> S { return c.server.trusted_proxies; },
           AddressList),
      Boolean("server", "proxy_protocol",
              [](Config& c) -> bool& { return c.server.proxy_protocol; }),

      Path("log", "requests", [](Config& c) -> S { return c.log.requests; }, NotEmpty),
      Path("log", "errors", [](Config& c) -> S { return c.log.errors; }, NotEmpty),
      Text("log", "monitor", [](Config& c) -> S { return c.log.monitor; }, MonitorKind),
      Boolean("log", "mask_personal", [](Config& c) -> bool& { return c.log.mask_personal; }),
      Text("log", "format", [](Config& c) -> S { return c.log.format; }, LogFormat),

      Text("database", "host", [](Config& c) -> S { return c.database.host; }, NotEmpty),
      Integer("database", "port", [](Config& c) -> int& { return c.database.port; }, 1, 65535),
      Path("database", "socket", [](Config& c) -> S { return c.database.socket; }),
      Text("database", "hosts", [](Config& c) -> S { return c.database.hosts; }, DatabaseHosts),
      Text("database", "user", [](Config& c) -> S { return c.database.user; }, NotEmpty),
      Secret("database", "password", [](Config& c) -> S { return c.database.password; }),
      Integer("database", "pool_size", [](Config& c) -> int& { return c.database.pool_size; },
              1, 4096),
      Integer("database", "wait_timeout_ms",
              [](Config& c) -> int& { return c.database.wait_timeout_ms; }, 1,
              kLongestWait * 1000),

      Path("store", "root", [](Config& c) -> S { return c.store.root; }, NotEmpty),
      Text("store", "text_encoding", [](Config& c) -> S { return c.store.text_encoding; },
           KnownEncoding),

      Path("tls", "ca_file", [](Config& c) -> S { return c.tls.ca_file; }, EmptyOrReadableFile),
      Path("tls", "client_cert_dir", [](Config& c) -> S { return c.tls.client_cert_dir; },
           EmptyOrDirectory),

      Text("wechat", "api_base", [](Config& c) -> S { return c.wechat.api_base; }, HttpsBase),
      Integer("wechat", "timeout_s", [](Config& c) -> int& { return c.wechat.timeout_s; }, 1,
              kLongestWait),
      Text("wechat.app_in", "id", [](Config& c) -> S { return c.wechat.app_in.id; }, NotEmpty),
      Secret("wechat.app_in", "secret", [](Config& c) -> S { return c.wechat.app_in.secret; }),
      Text("wechat.app_3", "id", [](Config& c) -> S { return c.wechat.app_3.id; }, NotEmpty),
      Secret("wechat.app_3", "secret", [](Config& c) -> S { return c.wechat.app_3.secret; }),
      Text("wechat.app_zz", "id", [](Config& c) -> S { return c.wechat.app_zz.id; }, NotEmpty),
      Secret("wechat.app_zz", "secret", [](Config& c) -> S { return c.wechat.app_zz.secret; }),

      Text("pay", "api_base", [](Config& c) -> S { return c.pay.api_base; }, HttpsBase),
      Text("pay", "merchant_id", [](Config& c) -> S { return c.pay.merchant_id; }),
      Secret("pay", "merchant_key", [](Config& c) -> S { return c.pay.merchant_key; }),
      Path("pay", "client_cert_file", [](Config& c) -> S { return c.pay.client_cert_file; },
           EmptyOrReadableFile),
      Path("pay", "client_key_file", [](Config& c) -> S { return c.pay.client_key_file; },
           EmptyOrReadableFile),
      Text("pay", "notify_host", [](Config& c) -> S { return c.pay.notify_host; }),
      Text("pay", "public_ip", [](Config& c) -> S { return c.pay.public_ip; }, Ipv4),
      Integer("pay", "timeout_s", [](Config& c) -> int& { return c.pay.timeout_s; }, 1,
              kLongestWait),
      Text("pay", "notify_listen", [](Config& c) -> S { return c.pay.notify_listen; },
           EmptyOrListenAddress),
      Integer("pay", "reconcile_interval_s",
              [](Config& c) -> int& { return c.pay.reconcile_interval_s; }, 0, kLongestWait),
      Integer("pay", "reconcile_window_h",
              [](Config& c) -> int& { return c.pay.reconcile_window_h; }, 1, 24 * 366),
      Integer("pay", "reconcile_batch",
              [](Config& c) -> int& { return c.pay.reconcile_batch; }, 1, 100000),
      Text("pay", "fee_check", [](Config& c) -> S { return c.pay.fee_check; }, FeeCheck),
      Text("pay", "catalogue_fee_unit",
           [](Config& c) -> S { return c.pay.catalogue_fee_unit; }, FeeUnit),

      Integer("pay", "notify_deadline_s",
              [](Config& c) -> int& { return c.pay.notify_deadline_s; }, 1, 60),
      Integer("pay", "notify_max_connections",
              [](Config& c) -> int& { return c.pay.notify_max_connections; }, 1, 100000),

      // WeChat Pay API v3.
      Text("pay", "api", [](Config& c) -> S { return c.pay.api; }, PayApi),
      Secret("pay", "v3_key", [](Config& c) -> S { return c.pay.v3_key; }),
      Text("pay", "merchant_serial", [](Config& c) -> S { return c.pay.merchant_serial; },
           EmptyOrSerial),
      Path("pay", "merchant_private_key_file",
           [](Config& c) -> S { return c.pay.merchant_private_key_file; }, EmptyOrReadableFile),
      Path("pay", "wechatpay_public_key_file",
           [](Config& c) -> S { return c.pay.wechatpay_public_key_file; }, EmptyOrReadableFile),
      Text("pay", "wechatpay_public_key_id",
           [](Config& c) -> S { return c.pay.wechatpay_public_key_id; }, EmptyOrPublicKeyId),
      Boolean("pay", "platform_certificates",
              [](Config& c) -> bool& { return c.pay.platform_certificates; }),
      Text("pay", "notify_path_v3", [](Config& c) -> S { return c.pay.notify_path_v3; },
           NotifyPath),

      Integer("enroll", "hold_s", [](Config& c) -> int& { return c.enroll.hold_s; }, 1,
              7 * 24 * 3600),
      Integer("enroll", "release_interval_s",
              [](Config& c) -> int& { return c.enroll.release_interval_s; }, 0, kLongestWait),
      Integer("enroll", "release_batch",
              [](Config& c) -> int& { return c.enroll.release_batch; }, 1, 100000),
      Boolean("enroll", "one_per_idcard",
              [](Config& c) -> bool& { return c.enroll.one_per_idcard; }),

      Text("admin", "listen", [](Config& c) -> S { return c.admin.listen; },
           EmptyOrListenAddress),
      Text("admin", "allowed_hosts", [](Config& c) -> S { return c.admin.allowed_hosts; },
           HostNameList),

      Text("console", "listen", [](Config& c) -> S { return c.console.listen; },
           EmptyOrListenAddress),
      Text("console", "hosts", [](Config& c) -> S { return c.console.hosts; }, HostNameList),
      Boolean("console", "secure_cookies",
              [](Config& c) -> bool& { return c.console.secure_cookies; }),
      Integer("console", "session_idle_min",
              [](Config& c) -> int& { return c.console.session_idle_min; }, 1, 24 * 60),
      Integer("console", "max_upload_mb",
              [](Config& c) -> int& { return c.console.max_upload_mb; }, 1, 4096),

      Integer("limits", "max_fixes_per_request",
              [](Config& c) -> int& { return c.limits.max_fixes_per_request; }, 1, 100000),
      Integer("limits", "writes_per_second",
              [](Config& c) -> int& { return c.limits.writes_per_second; }, 0, 1000000),
      Integer("limits", "write_burst", [](Config& c) -> int& { return c.limits.write_burst; }, 1,
              1000000),
      Integer("limits", "logins_per_second",
              [](Config& c) -> int& { return c.limits.logins_per_second; }, 0, 1000000),
      Integer("limits", "login_burst", [](Config& c) -> int& { return c.limits.login_burst; }, 1,
              1000000),
  };
}

// Escapes what a TOML basic string may not hold as it is. As line breaks are among these, a quoted
// value cannot split an error message over several lines.
void AppendEscaped(char ch, std::string* out) {
  switch (ch) {
    case '"': *out += "\\\""; return;
    case '\\': *out += "\\\\"; return;
    case '\b': *out += "\\b"; return;
    case '\t': *out += "\\t"; return;
    case '\n': *out += "\\n"; return;
    case '\f': *out += "\\f"; return;
    case '\r': *out += "\\r"; return;
  }
  // Where char is signed, the bytes of a UTF-8 character are negative and would count as below
  // 0x20. As unsigned values they are 0x80 or more and pass through unchanged, so Chinese text
  // stays readable.
  const auto byte = static_cast<unsigned char>(ch);
  if (byte < 0x20 || byte == 0x7f) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04X", byte);
    *out += escape;
  } else {
    *out += ch;
  }
}

}  // namespace

// Must agree with the dotted path the loader builds while it walks the document: table
// "wechat.app_in" and name "id" give "wechat.app_in.id". The same name stands in front of error
// messages.
std::string ConfigKey::FullName() const {
  std::string full(table);
  full += '.';
  full += name;
  return full;
}

// Runs twice on a load, first as the rule and then from LoadConfig for the nodes, so the text it
// writes back must itself parse to the same nodes. On a refusal neither value nor *nodes is
// changed. An empty value is accepted and gives an empty list, which LoadConfig reads as no hosts
// being set.
std::string ParseDatabaseHosts(std::string& value, std::vector<DatabaseNode>* nodes) {
  std::vector<DatabaseNode> parsed;
  std::vector<std::string> canonical;
  const std::string refusal = "must be \"HOST:PORT\" entries separated by commas, got " +
                              TomlQuote(value) + ": ";
  for (const std::string& entry : CommaEntries(value)) {
    // Every entry before this one was accepted and stored, so the count of stored nodes plus one
    // is this entry's position.
    const std::string number = std::to_string(parsed.size() + 1);
    if (entry.empty()) return refusal + "entry " + number + " is empty";
    const size_t colon = entry.rfind(':');
    if (colon == std::string::npos) return refusal + TomlQuote(entry) + " has no port";
    const std::string host = entry.substr(0, colon);
    const std::string port = entry.substr(colon + 1);
    // The split was at the last colon, so a colon left in the host means an IPv6 address or a
    // surplus part, as in "db:1:3306"; both are refused. Blanks around the whole entry are already
    // gone, but one before the port's colon, as in "db :3306", is still caught here.
    if (host.empty() || host.find_first_of(" \t:") != std::string::npos) {
      return refusal + TomlQuote(entry) + " has no host name";
    }
    const bool digits = !port.empty() && port.size() <= 5 &&
                        port.find_first_not_of("0123456789") == std::string::npos;
    // digits is tested first, so std::stoi sees one to five digits and can neither throw nor
    // overflow.
    if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535) {
      return refusal + TomlQuote(entry) + " has no port from 1 to 65535";
    }
    parsed.push_back({host, std::stoi(port)});
    // The port is written back from the number, which drops leading zeros: "db1:03306, db2:3307"
    // becomes "db1:3306,db2:3307".
    canonical.push_back(host + ":" + std::to_string(parsed.back().port));
  }
  value = JoinedByCommas(canonical);
  if (nodes != nullptr) *nodes = std::move(parsed);
  return "";
}

std::span<const ConfigKey> ConfigKeys() {
  // Built on the first call, once even when several threads arrive together, and not changed
  // afterwards. The span returned, and the row pointers that the loader's FindKey takes from it,
  // therefore stay valid until the program ends.
  static const std::vector<ConfigKey> keys = MakeKeys();
  return keys;
}

// Used for values in messages, for DescribeConfig's output and for the loader's key paths. There
// the added quotes keep a quoted key containing a dot from matching a row's full name.
std::string TomlQuote(std::string_view text) {
  std::string quoted = "\"";
  for (char ch : text) AppendEscaped(ch, &quoted);
  quoted += '"';
  return quoted;
}

}  // namespace ludora

// The server's configuration as plain structs: every setting of the TOML file, with its
// default, after validation. Relative paths are already resolved against the file's
// folder. This header includes nothing of the project, so every layer may include it and
// is handed only its own part (StoreConfig, DatabaseConfig, ...). Values are set once at
// start and only read afterwards, so any thread may read them without a lock.
#pragma once

#include <string>
#include <vector>

namespace ludora {

struct ServerConfig {
  std::string address;        // "" binds every address of the machine
  int port = 1968;            // 0 lets the kernel pick a free port
  int backlog = 511;
  int max_workers = 256;         // threads of the fixed pool that run the handlers
  int max_connections = 10000;   // connections open at once; more wait in the backlog
  int read_timeout_s = 10;       // one deadline for the whole request line
  int send_timeout_s = 10;       // a reply's deadline, plus its size at min_send_rate
  int min_send_rate = 8192;      // bytes per second a reader must at least take
  int shutdown_grace_s = 10;     // how long a stop waits for requests in flight
  // Dotted IPv4 addresses, comma-separated, of the proxies in front ("" none): only their
  // X-Real-IP header or PROXY header names the client.
  std::string trusted_proxies;
  bool proxy_protocol = false;  // every connection opens with a PROXY header (v1 or v2)

  bool operator==(const ServerConfig&) const = default;
};

struct LogConfig {
  std::string requests;           // absolute path of the request log
  std::string errors;             // absolute path of the error log
  std::string monitor = "console";  // "console" or "none"
  // Logged request lines show only the first 3 and last 4 characters of ID-card and
  // telephone numbers.
  bool mask_personal = true;
  // "text": the request entries as always, plus an outcome line when each request ends;
  // "json": one JSON object per request, written when it ends.
  std::string format = "text";

  bool operator==(const LogConfig&) const = default;
};

// One node of a database cluster.
struct DatabaseNode {
  std::string host;
  int port = 3306;

  bool operator==(const DatabaseNode&) const = default;
};

struct DatabaseConfig {
  std::string host = "127.0.0.1";
  int port = 3306;
  std::string socket;    // a Unix socket; when set it is used instead of host and port
  std::string user = "root";
  std::string password;  // secret
  int pool_size = 16;          // sessions kept open at most
  int wait_timeout_ms = 2000;  // how long a request waits for a free session
  // The nodes of a cluster as written, "HOST:PORT,HOST:PORT,..." ("" for none). When set,
  // each new session takes the first node, in this order, that answers a statement, and
  // host and port are not used.
  std::string hosts;
  std::vector<DatabaseNode> nodes;  // hosts, parsed when the configuration is loaded

  bool operator==(const DatabaseConfig&) const = default;
};

struct StoreConfig {
  std::string root;                   // absolute path of the file store
  std::string text_encoding = "GBK";  // encoding of the store's text file contents

  bool operator==(const StoreConfig&) const = default;
};

struct TlsConfig {
  std::string ca_file;          // extra trust anchors (PEM); "" uses the system store only
  std::string client_cert_dir;  // MY.pem, CA.pem, ROOT.pem, SPC.pem; "" for none

  bool operator==(const TlsConfig&) const = default;
};

// The app id and app secret of one mini-program.
struct MiniProgramApp {
  std::string id;
  std::string secret;  // secret

  bool operator==(const MiniProgramApp&) const = default;
};

struct WechatConfig {
  std::string api_base = "https://api.weixin.qq.com";
  int timeout_s = 15;
  MiniProgramApp app_in{"wx5b3e90d1c7a24f68", ""};
  MiniProgramApp app_3{"wx71d4a6e08f3c92b5", ""};
  MiniProgramApp app_zz{"wx0e6c2f94b81d7a35", ""};

  bool operator==(const WechatConfig&) const = default;
};

struct PayConfig {
  std::string api_base = "https://api.mch.weixin.qq.com";
  std::string merchant_id = "1590274316";
  std::string merchant_key;  // secret
  std::string notify_host = "localhost";
  std::string public_ip = "127.0.0.1";
  int timeout_s = 30;
  // Where WeChat Pay's payment notifications are taken, "ADDRESS:PORT"; "" takes none.
  std::string notify_listen;
  int reconcile_interval_s = 300;  // how often unpaid orders are asked about; 0 never
  int reconcile_window_h = 48;     // how far back an unpaid enrollment is still asked about
  int reconcile_batch = 100;       // order queries per round, at most
  std::string fee_check = "off";   // "off": the fee as sent; "catalogue": the catalogue's
  std::string catalogue_fee_unit = "yuan";  // the unit of the catalogue's fee: "yuan", "fen"
  // From the accept to the whole notification (line, headers and body): WeChat Pay waits
  // 5 s for the answer, and a sender trickling its bytes must not hold a place longer.
  int notify_deadline_s = 4;
  // Connections the payment listener holds open at once; one more is closed at once.
  int notify_max_connections = 256;
  // The merchant's API client certificate and its private key (PEM, the merchant
  // platform's apiclient_cert.pem and apiclient_key.pem), presented to WeChat Pay by the
  // calls that need one (refunds); both "" when there is none.
  std::string client_cert_file;
  std::string client_key_file;

  // WeChat Pay's API v3 beside v2. api: which places new orders, "v2" or "v3"; an order
  // is asked about, closed and refunded under the API that placed it, so the keys of v2
  // (merchant_key) stay needed while its orders are open, and those of v3 (v3_key on)
  // once v3 has placed any.
  std::string api = "v2";
  std::string v3_key;           // secret: the 32-byte APIv3 key
  std::string merchant_serial;  // the serial number of the merchant's API certificate
  // The merchant's private key (apiclient_key.pem, the same as client_key_file: when
  // only one of the two is set, the other takes its value).
  std::string merchant_private_key_file;
  // WeChat Pay's public key (PEM) and its id ("PUB_KEY_ID_..."); both "" when none.
  std::string wechatpay_public_key_file;
  std::string wechatpay_public_key_id;
  // Platform certificates are fetched from "/v3/certificates" (and refreshed before they
  // expire) besides the public key; without a public key they always are.
  bool platform_certificates = false;
  // Where v3 notifications are taken on notify_listen; an order's notify_url is
  // "https://" + notify_host + this path.
  std::string notify_path_v3 = "/wxpay/notify-v3";

  bool operator==(const PayConfig&) const = default;
};

// Enrollment in groups with a limited number of places.
struct EnrollConfig {
  // How long an unpaid enrollment keeps its place; its order expires to match.
  int hold_s = 1800;
  // How often lapsed holds are closed at WeChat Pay and their places given back, and
  // late payments' refunds pursued; 0 never.
  int release_interval_s = 30;
  int release_batch = 500;  // order closes per round, at most
  // One entry per ID card and competition: a paid one refuses another, and an unpaid one
  // whose hold runs is answered with its own order again.
  bool one_per_idcard = false;

  bool operator==(const EnrollConfig&) const = default;
};

// The admin listener: health check, metrics and the status page.
struct AdminConfig {
  std::string listen = "127.0.0.1:1970";  // "ADDRESS:PORT"; "" serves none
  // Host names, comma-separated, that requests may name besides the listen address and
  // localhost ("" none): a page of another site that the operator opens cannot then read
  // the status page by pointing its own host name at this address (DNS rebinding).
  std::string allowed_hosts;

  bool operator==(const AdminConfig&) const = default;
};

// The organisers' console: its listener, its accounts' sessions, its uploads.
struct ConsoleConfig {
  std::string listen;  // "ADDRESS:PORT"; "" serves none
  // Host names, comma-separated, that requests may name besides the listen address and
  // localhost ("" none): the name of the TLS front's console host, and no other, so
  // that a page of another site cannot reach the console through DNS rebinding.
  std::string hosts;
  // The session cookie is marked Secure (sent over HTTPS only): behind the TLS front.
  // False only where the console is reached over plain HTTP on this machine.
  bool secure_cookies = true;
  int session_idle_min = 30;  // a session ends after this many minutes without a request
  int max_upload_mb = 64;     // the largest request body, in MiB (1 MiB = 1048576 bytes)

  bool operator==(const ConsoleConfig&) const = default;
};

// Bounds on what one client may make the server store.
struct LimitsConfig {
  // Position fixes in one "protocolsavelocation" request; a request with more stores
  // nothing and answers {"tip":"error"}.
  int max_fixes_per_request = 100;
  // Writes (position fixes, runs, enrollments, the confirmation word) per second from one
  // client address, and how many may come at once after a quiet spell; 0 per second: no
  // limit. Generous, since a venue's Wi-Fi or a carrier's NAT puts many participants
  // behind one address. A write beyond them is closed without a reply.
  int writes_per_second = 50;
  int write_burst = 500;
  // Requests of the words that exchange a login code at WeChat (logins, enrollments,
  // enrollment queries) per second from one client address, and the burst; 0 per second:
  // no limit. Each one costs a call to WeChat, failed or not.
  int logins_per_second = 10;
  int login_burst = 100;

  bool operator==(const LimitsConfig&) const = default;
};

struct Config {
  ServerConfig server;
  LogConfig log;
  DatabaseConfig database;
  StoreConfig store;
  TlsConfig tls;
  WechatConfig wechat;
  PayConfig pay;
  EnrollConfig enroll;
  AdminConfig admin;
  LimitsConfig limits;
  ConsoleConfig console;

  bool operator==(const Config&) const = default;
};

}  // namespace ludora

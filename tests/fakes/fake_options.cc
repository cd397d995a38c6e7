// Parsing of wechat_fake's command line: "--name value" pairs and the flags --notify and
// --hold-payment, which take no value. Secrets have no option of their own: they come
// from the file named by --secrets-file (secrets_file.h).
#include "fake_options.h"

#include <charconv>

namespace ludora::fake {

// Turns the argument list into a filled FakeOptions, or into one error text for the first problem
// met. ParseFakeOptions walks the list left to right, asks Flag first and hands everything else to
// SetOption as a name with its value; required options are checked only after the walk, so they
// may come in any order. The helpers write straight into the caller's struct, so nothing is rolled
// back when a later argument fails. The usage text is kept by hand beside the parser: a new option
// needs its line here as well as in Flag or SetOption. The array is const, so it is visible to
// other files only through the extern declaration in the header.
const char kFakeUsage[] =
    "usage: wechat_fake --cert FILE --key FILE --secrets-file FILE --merchant-id ID\n"
    "                   [--port N] [--port-file FILE] [--address ADDR] [--request-log FILE]\n"
    "                   [--stats-file FILE] [--client-ca FILE] [--notify] [--hold-payment]\n"
    "                   [--v3-merchant-cert FILE [--v3-wechatpay-key FILE --v3-wechatpay-key-id ID]\n"
    "                    [--v3-platform-key FILE --v3-platform-cert FILE]\n"
    "                    [--v3-signer public-key|platform]]\n"
    "  --secrets-file names a file of mode 0600 or stricter, with the lines\n"
    "      app ID SECRET       one for each mini-program, at least one\n"
    "      merchant-key KEY    exactly one\n"
    "      v3-key KEY          the 32-byte APIv3 key, with --v3-merchant-cert\n"
    "  (words apart by spaces; blank lines and lines starting with # are skipped).\n"
    "  --request-log writes one JSON line per request (mode 0600), with the values of\n"
    "  parameters and fields named secret, appsecret and key masked as ***.\n"
    "  --port 0 (the default) picks a free port; --port-file receives the port chosen.\n"
    "  --stats-file receives the count of TLS handshakes, rewritten after each one.\n"
    "  --client-ca names the CA (PEM) of merchants' API certificates: every handshake\n"
    "  asks for one, and refunds (/secapi/pay/refund) are answered only over a\n"
    "  connection that presented one it signed. Without it, every refund is turned away.\n"
    "  --notify POSTs WeChat Pay's payment notification to an order's notify_url\n"
    "  (http://) once the order is paid, again until answered SUCCESS (5 attempts).\n"
    "  --hold-payment places orders unpaid until the pay step pays them:\n"
    "  GET or POST /sandbox/pay?out_trade_no=X[&total_fee=N][&notify=0][&late=1].\n"
    "  It refuses an order past its time_expire unless late=1 (a payment screen\n"
    "  opened in time), and a closed one. Without --hold-payment every order is paid\n"
    "  the moment it is placed.\n"
    "  --v3-merchant-cert speaks API v3 too (/v3/pay/transactions/..., /v3/refund/...,\n"
    "  /v3/certificates): requests are checked against that certificate's key and serial;\n"
    "  answers and notifications are signed with WeChat Pay's key (its id names it) or\n"
    "  the platform certificate's, as --v3-signer says (a trade number or openid holding\n"
    "  SIGNPLATFORM or SIGNPUBKEY asks for the other), and notifications to an https\n"
    "  notify_url are sent over plain HTTP to its host and port, as a TLS front forwards.\n";

namespace {

// Accepts a whole decimal number and nothing around it: "8080" passes, "80x" fails because stop is
// not at the end, and "" or " 80" fails in from_chars. "70000" and "-1" do parse and are turned
// down by the range check, by which time *port already holds them, so use *port only after true.
bool ParsePort(const std::string& text, int* port) {
  const char* end = text.data() + text.size();
  auto [stop, code] = std::from_chars(text.data(), end, *port);
  return code == std::errc() && stop == end && *port >= 0 && *port <= 65535;
}

// Options that would put a secret on the command line, each with the line of the secrets
// file to write instead; nullptr for any other name.
const char* SecretsFileLine(const std::string& name) {
  return name == "--app"            ? "app ID SECRET"
         : name == "--merchant-key" ? "merchant-key KEY"
                                    : nullptr;
}

// The flag named name, or nullptr when name is not a flag.
bool* Flag(const std::string& name, FakeOptions* options) {
  // The result points into *options, so the caller sets the flag through it without knowing which
  // one it is.
  return name == "--notify"         ? &options->notify
         : name == "--hold-payment" ? &options->hold_payment
                                    : nullptr;
}

bool SetOption(const std::string& name, const std::string& value, FakeOptions* options,
               std::string* error) {
  // The port is handled apart from the table below because it is the one option stored as a number
  // and the one whose value is checked here.
  if (name == "--port") {
    if (ParsePort(value, &options->port)) return true;
    *error = "--port wants a number from 0 to 65535, got \"" + value + "\"";
    return false;
  }
  // Must come before the table, or these names would be reported as unknown options. The message
  // repeats the name but not the value, which keeps the secret out of the error text.
  if (const char* line = SecretsFileLine(name)) {
    *error = name + " is refused: on the command line a secret is visible to every local user"
             " (ps); write \"" + line + "\" in a file of mode 0600 and pass --secrets-file FILE";
    return false;
  }
  // Picks the member to fill, so one assignment serves all text options. Values are stored as
  // given, and a repeated option keeps its last value.
  std::string* field = name == "--address"        ? &options->address
                       : name == "--port-file"    ? &options->port_file
                       : name == "--cert"         ? &options->cert_file
                       : name == "--key"          ? &options->key_file
                       : name == "--secrets-file" ? &options->secrets_file
                       : name == "--merchant-id"  ? &options->merchant_id
                       : name == "--request-log"  ? &options->request_log
                       : name == "--stats-file"   ? &options->stats_file
                       : name == "--client-ca"    ? &options->client_ca
                       : name == "--v3-merchant-cert"    ? &options->v3_merchant_cert
                       : name == "--v3-wechatpay-key"    ? &options->v3_wechatpay_key
                       : name == "--v3-wechatpay-key-id" ? &options->v3_wechatpay_key_id
                       : name == "--v3-platform-key"     ? &options->v3_platform_key
                       : name == "--v3-platform-cert"    ? &options->v3_platform_cert
                       : name == "--v3-signer"           ? &options->v3_signer
                                                  : nullptr;
  if (field == nullptr) {
    *error = "unknown option " + name;
    return false;
  }
  *field = value;
  return true;
}

}  // namespace

bool ParseFakeOptions(const std::vector<std::string>& arguments, FakeOptions* options,
                      std::string* error) {
  std::size_t i = 0;
  while (i < arguments.size()) {
    // Flags are tried before the value check, so one may stand last. With "--notify --port 8080",
    // i goes 0, 1, 3 and the loop ends.
    if (bool* flag = Flag(arguments[i], options)) {
      *flag = true;
      i += 1;
      continue;
    }
    // Also guards the arguments[i + 1] read below. An unknown name in last place gets this message
    // too.
    if (i + 1 == arguments.size()) {
      *error = arguments[i] + " wants a value";
      return false;
    }
    // The next argument is taken as the value whatever it looks like, even when it starts with
    // "--".
    if (!SetOption(arguments[i], arguments[i + 1], options, error)) return false;
    i += 2;
  }
  // Names only the first one absent, in this order. An option given with an empty value counts as
  // absent.
  const char* missing = options->cert_file.empty()      ? "--cert"
                        : options->key_file.empty()     ? "--key"
                        : options->secrets_file.empty() ? "--secrets-file"
                        : options->merchant_id.empty()  ? "--merchant-id"
                                                        : nullptr;
  if (missing != nullptr) {
    *error = std::string(missing) + " is required";
    return false;
  }
  return true;
}

}  // namespace ludora::fake

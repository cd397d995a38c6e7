// The local WeChat services (the wechat_fake program) run as a child process for a test:
// WeChat's code-to-session service and WeChat Pay's unified order, order query, close,
// refund and refund query, over HTTPS with a certificate from a test CA, which also signs
// the merchant's API certificate that refunds need. See tests/fakes/ for how it answers.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "support/child_process.h"
#include "support/test_certs.h"

namespace ludora::testing {

// The accounts the fake knows: the three mini-programs (the ids of the default
// configuration, with test secrets) and the merchant.
struct FakeAccounts {
  MiniProgramApp app_in;
  MiniProgramApp app_3;
  MiniProgramApp app_zz;
  std::string merchant_id;
  std::string merchant_key;
  std::string v3_key;              // the APIv3 key
  std::string public_key_id;       // the id of WeChat Pay's public key
};
const FakeAccounts& FakeApps();

// The secrets file wechat_fake reads (--secrets-file) for accounts: an "app ID SECRET"
// line for each mini-program, a "merchant-key KEY" line and a "v3-key KEY" line.
std::string FakeSecretsText(const FakeAccounts& accounts);

// Writes content to path, readable and writable by the owner only (mode 0600 whatever
// the umask, and whatever mode an earlier file there had); throws std::runtime_error
// when it cannot.
void WritePrivateFile(const std::string& path, const std::string& content);

// One request the fake received. query: the raw query string. fields: the query
// parameters of a GET exactly as they stand (no percent-decoding), or the fields of a
// POST's XML (CDATA sections and entity references resolved); empty for a POST whose
// body is not readable XML. In both, the value of a parameter or field named secret,
// appsecret or key (in any case) reads "***" unless it was empty: the fake never logs a
// secret.
struct FakeRequest {
  std::string path;
  std::string query;
  std::map<std::string, std::string> fields;
};

// The TLS handshakes the fake completed since it started: one per connection its clients
// opened. resumed: those that resumed an earlier session instead of a full handshake.
struct FakeTlsStats {
  long handshakes = 0;
  long resumed = 0;
};

// How the fake speaks API v3. off: v2 only. signer: who signs its v3 answers and
// notifications unless a marker says otherwise ("public-key" or "platform").
struct FakeV3 {
  bool on = false;
  std::string signer = "public-key";
};

class WeChatFake {
 public:
  // Makes the test CA, a server certificate for "localhost" and "127.0.0.1" and the
  // merchant's client certificate under dir/wechat-fake, writes the accounts of
  // FakeApps() to the secrets file there, and starts wechat_fake on a free port with
  // them, the test CA as the CA of client certificates, and extra_arguments after them
  // (--notify, --hold-payment). With v3 on, the merchant's certificate has an RSA key,
  // and WeChat Pay's key pair and a platform certificate are made for it too. Returns
  // once it listens; throws std::runtime_error when it cannot start.
  explicit WeChatFake(const std::string& dir,
                      const std::vector<std::string>& extra_arguments = {}, FakeV3 v3 = {});
  // Stops it (SIGTERM, then SIGKILL if it lingers). The idle connections this process
  // keeps (to any server) are closed first: the fake's stop would wait for them.
  ~WeChatFake();
  WeChatFake(const WeChatFake&) = delete;
  WeChatFake& operator=(const WeChatFake&) = delete;

  int Port() const { return port_; }
  pid_t Pid() const { return child_->Pid(); }
  std::string RequestLogFile() const;  // one JSON line per request, as the fake wrote it
  std::string BaseUrl() const;  // "https://127.0.0.1:PORT"
  std::string CaFile() const;   // the test CA, PEM
  // The merchant's API certificate and key, signed by the test CA: refunds presenting
  // it are answered.
  const TestCertificate& MerchantCertificate() const { return merchant_; }

  // Points config at the fake: wechat.api_base and pay.api_base at BaseUrl(), tls.ca_file
  // at CaFile(), the three apps and pay.merchant_id / merchant_key at FakeApps(), and
  // pay.client_cert_file / client_key_file at MerchantCertificate(); with v3 on, also
  // pay.v3_key, pay.merchant_serial, pay.merchant_private_key_file and WeChat Pay's
  // public key and its id (pay.api stays as it is: a test chooses).
  void Configure(Config& config) const;
  // Whether it speaks v3, and the files of its v3 keys.
  bool SpeaksV3() const { return v3_.on; }
  const TestCertificate& WechatPayKey() const { return wechatpay_; }  // .pub and .key
  const TestCertificate& PlatformCertificate() const { return platform_; }

  // Every request the fake received so far, oldest first.
  std::vector<FakeRequest> Requests() const;

  // The app ids of the order queries it received about trade_no, in order.
  std::vector<std::string> QueriedApps(const std::string& trade_no) const;

  // The handshakes so far. Complete for every exchange a client has finished: the fake
  // counts a connection's handshake before it reads the connection's first request.
  FakeTlsStats TlsStats() const;

 private:
  std::string dir_;
  std::string ca_file_;
  TestCertificate merchant_;
  FakeV3 v3_;
  std::string merchant_serial_;
  TestCertificate wechatpay_;
  TestCertificate platform_;
  std::unique_ptr<ChildProcess> child_;
  int port_ = 0;
};

}  // namespace ludora::testing

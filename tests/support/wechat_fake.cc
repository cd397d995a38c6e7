// The wechat_fake child process: certificates, its secrets file, start-up hand-shake
// through a port file, and reading back its request log and handshake count.
#include "support/wechat_fake.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "support/test_paths.h"
#include "wechat/curl_global.h"
#include "wechat/pay_v3_crypto.h"

namespace ludora::testing {
namespace {

// Runs the fake WeChat program as a child process and gives tests its address, accounts and
// records. The WeChatFake constructor writes certificates, keys and secrets into a folder of its
// own, passes their paths to the child and polls the port file until a port appears. Configure
// puts the same accounts and files into a server's configuration, so both sides agree. Requests
// and TlsStats read the child's files afresh on each call, so their answers can change while it
// runs.
constexpr int kStartTimeoutMs = 15000;
constexpr int kStopTimeoutMs = 5000;

// Reads the JSON lines the fake writes: objects of string members and one nested
// object of strings, strings escaped only as the fake escapes them.
class LogLineReader {
 public:
  explicit LogLineReader(const std::string& line) : text_(line) {}

  // Walks the line once with the cursor at_, each helper consuming what it recognises; any
  // mismatch gives nullopt. A reader serves for one call, since the cursor is not set back.
  // {"path":"/a","fields":{"x":"1"}} gives path "/a", one field and an empty query.
  std::optional<FakeRequest> Request() {
    FakeRequest request;
    if (!Expect('{')) return std::nullopt;
    do {
      std::optional<std::string> name = String();
      if (!name || !Expect(':')) return std::nullopt;
      // An unknown member name fails the whole line, so a member added to the fake's log needs a
      // case here.
      bool ok = *name == "fields" ? Fields(&request.fields)
                : *name == "path" ? Into(&request.path)
                : *name == "query" ? Into(&request.query)
                                   : false;
      if (!ok) return std::nullopt;
    } while (Expect(','));
    if (!Expect('}')) return std::nullopt;
    return request;
  }

 private:
  // Moves on only when c is next, so a failed call leaves the cursor in place. The loops rely on
  // this to use Expect(',') as both test and step.
  bool Expect(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  bool Into(std::string* value) {
    std::optional<std::string> text = String();
    if (text) *value = *text;
    return text.has_value();
  }

  bool Fields(std::map<std::string, std::string>* fields) {
    if (!Expect('{')) return false;
    // Checked before the loop, which demands at least one name: an empty object is valid here.
    if (Expect('}')) return true;
    do {
      std::optional<std::string> name = String();
      std::optional<std::string> value;
      if (!name || !Expect(':') || !(value = String())) return false;
      (*fields)[*name] = *value;
    } while (Expect(','));
    return Expect('}');
  }

  std::optional<std::string> String() {
    if (!Expect('"')) return std::nullopt;
    std::string value;
    while (at_ < text_.size() && text_[at_] != '"') {
      char c = text_[at_++];
      if (c != '\\') {
        value += c;
      } else if (at_ < text_.size() && text_[at_] == 'u' && at_ + 5 <= text_.size()) {
        value += static_cast<char>(std::stoi(text_.substr(at_ + 1, 4), nullptr, 16));
        at_ += 5;
      } else if (at_ < text_.size()) {
        // After any other backslash the next character stands for itself, as in \" and \\.
        value += text_[at_++];
      }
    }
    if (!Expect('"')) return std::nullopt;
    return value;
  }

  std::string text_;
  std::size_t at_ = 0;
};

// The number after "\"name\":" in the fake's one-line stats, or -1.
long StatsNumber(const std::string& stats, const std::string& name) {
  // The quotes and colon are part of the search, so a name cannot match inside a longer one. In
  // {"handshakes":3,"resumed":1} the number for handshakes ends at the comma and gives 3.
  const std::string member = "\"" + name + "\":";
  std::size_t at = stats.find(member);
  if (at == std::string::npos) return -1;
  return std::strtol(stats.c_str() + at + member.size(), nullptr, 10);
}

}  // namespace

// Built once, on the first call, and shared from then on; the secrets file and Configure therefore
// use identical values. The app and merchant ids are the configuration's defaults.
const FakeAccounts& FakeApps() {
  static const FakeAccounts accounts = [] {
    WechatConfig ids;
    return FakeAccounts{{ids.app_in.id, "3f9c2a7e51b84d06a1e7c3b95d28f640"},
                        {ids.app_3.id, "8a1d6e3c0b7f4952e6c1a8d3b5f07e29"},
                        {ids.app_zz.id, "c5e80b3a9d2f71e4068b5c1a7e3d9f42"},
                        PayConfig{}.merchant_id,
                        "k7m2p9x4q8w1z6r3t5y0u8i2o4a6s1d9",
                        "Q4w8E2r6T0y3U7i1O5p9A2s6D0f4G8h1",
                        "PUB_KEY_ID_0115902743162026010400000000000001"};
  }();
  return accounts;
}

std::string FakeSecretsText(const FakeAccounts& accounts) {
  // One "app id secret" line for each of the three apps, then the two keys. The v3 key is written
  // whether or not v3 is on.
  std::string text;
  for (const MiniProgramApp* app : {&accounts.app_in, &accounts.app_3, &accounts.app_zz}) {
    text += "app " + app->id + " " + app->secret + "\n";
  }
  return text + "merchant-key " + accounts.merchant_key + "\nv3-key " + accounts.v3_key + "\n";
}

void WritePrivateFile(const std::string& path, const std::string& content) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The mode given to open applies only to a file it creates, so fchmod also narrows one that
  // already existed, before any content goes in. A short write counts as a failure.
  bool written = fd >= 0 && fchmod(fd, 0600) == 0 &&
                 write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  if (fd >= 0) close(fd);
  if (!written) throw std::runtime_error("cannot write " + path);
}

WeChatFake::WeChatFake(const std::string& dir, const std::vector<std::string>& extra_arguments,
                       FakeV3 v3)
    : dir_(dir + "/wechat-fake"), v3_(std::move(v3)) {
  std::filesystem::create_directories(dir_);
  TestCertificate ca = MakeTestCa(dir_, "wechat-ca", "Ludora Tests");
  TestCertificate server =
      MakeLeafCertificate(dir_, "wechat-server", ca, {"DNS:localhost", "IP:127.0.0.1"});
  ca_file_ = ca.cert_file;
  // A client certificate without alternative names. Its key is RSA only with v3 on, because
  // Configure then also names it as the key that signs requests.
  merchant_ = MakeLeafCertificate(dir_, "apiclient", ca, {}, 30, true, v3_.on);
  const std::string port_file = dir_ + "/port";
  // A port file left in this folder by an earlier child would be taken for this one's.
  std::filesystem::remove(port_file);
  const std::string secrets_file = dir_ + "/secrets";
  WritePrivateFile(secrets_file, FakeSecretsText(FakeApps()));
  std::vector<std::string> arguments{
      "--port", "0", "--port-file", port_file, "--cert", server.cert_file, "--key",
      server.key_file, "--secrets-file", secrets_file, "--merchant-id", FakeApps().merchant_id,
      "--request-log", RequestLogFile(), "--stats-file", dir_ + "/tls-stats.json",
      "--client-ca", ca_file_};
  if (v3_.on) {
    std::string problem;
    const std::optional<CertificateKey> certificate =
        ReadCertificateFile(merchant_.cert_file, &problem);
    if (!certificate) throw std::runtime_error(problem);
    // Read from the certificate because openssl made it; Configure passes it on as
    // merchant_serial.
    merchant_serial_ = certificate->serial;
    // The child gets the private half to sign with; the configuration under test gets the public
    // half to check with.
    wechatpay_ = MakeRsaKeyPair(dir_, "wechatpay");
    platform_ = MakeLeafCertificate(dir_, "platform", ca, {}, 30, false, true);
    arguments.insert(arguments.end(),
                     {"--v3-merchant-cert", merchant_.cert_file, "--v3-wechatpay-key",
                      wechatpay_.key_file, "--v3-wechatpay-key-id", FakeApps().public_key_id,
                      "--v3-platform-key", platform_.key_file, "--v3-platform-cert",
                      platform_.cert_file, "--v3-signer", v3_.signer});
  }
  arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
  child_ = std::make_unique<ChildProcess>(WechatFakeBinary(), arguments, dir_);
  // The fake writes the port file whole (by a rename) once it listens.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  // Text that is no number reads as 0, which means no port yet.
  while ((port_ = std::atoi(ReadFile(port_file).c_str())) <= 0) {
    // Looked at before the deadline, so a child that ends at once is reported with its error
    // output instead of after the full 15 seconds.
    if (child_->Wait(0) >= 0) {
      throw std::runtime_error("wechat_fake ended at start: " + child_->Stderr());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("wechat_fake did not start in time: " + child_->Stderr());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

WeChatFake::~WeChatFake() {
  // Idle connections this process keeps are closed while the child still runs, so none is left
  // leading to a server that has gone.
  KeptWechatHandles().CloseIdle();
  child_->Signal(SIGTERM);
  child_->Wait(kStopTimeoutMs);  // a child still running then is killed by its owner
}

std::string WeChatFake::BaseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string WeChatFake::CaFile() const { return ca_file_; }

std::string WeChatFake::RequestLogFile() const { return dir_ + "/requests.log"; }

void WeChatFake::Configure(Config& config) const {
  const FakeAccounts& accounts = FakeApps();
  // One child answers for both the WeChat and the pay addresses.
  config.wechat.api_base = BaseUrl();
  config.pay.api_base = BaseUrl();
  config.tls.ca_file = CaFile();
  config.wechat.app_in = accounts.app_in;
  config.wechat.app_3 = accounts.app_3;
  config.wechat.app_zz = accounts.app_zz;
  config.pay.merchant_id = accounts.merchant_id;
  config.pay.merchant_key = accounts.merchant_key;
  config.pay.client_cert_file = merchant_.cert_file;
  config.pay.client_key_file = merchant_.key_file;
  // With v3 off, the v3 settings keep whatever config already held.
  if (!v3_.on) return;
  config.pay.v3_key = accounts.v3_key;
  config.pay.merchant_serial = merchant_serial_;
  config.pay.merchant_private_key_file = merchant_.key_file;
  // Here cert_file holds a bare public key, not a certificate, as it comes from MakeRsaKeyPair.
  config.pay.wechatpay_public_key_file = wechatpay_.cert_file;
  config.pay.wechatpay_public_key_id = accounts.public_key_id;
}

std::vector<FakeRequest> WeChatFake::Requests() const {
  std::vector<FakeRequest> requests;
  // A log that does not exist yet gives an empty list, not an error.
  std::ifstream log(RequestLogFile(), std::ios::binary);
  std::string line;
  // A last line without its line break is still being written: not yet a request.
  while (std::getline(log, line) && !log.eof()) {
    std::optional<FakeRequest> request = LogLineReader(line).Request();
    // Thrown rather than skipped, so that a test never counts too few requests.
    if (!request) throw std::runtime_error("unreadable request log line: " + line);
    requests.push_back(std::move(*request));
  }
  return requests;
}

FakeTlsStats WeChatFake::TlsStats() const {
  // Written whole through a rename, so a read never sees half a file.
  const std::string stats = ReadFile(dir_ + "/tls-stats.json");
  FakeTlsStats counts{StatsNumber(stats, "handshakes"), StatsNumber(stats, "resumed")};
  // StatsNumber gives -1 for a number it cannot find, so a missing or empty stats file ends here
  // too.
  if (counts.handshakes < 0 || counts.resumed < 0) {
    throw std::runtime_error("unreadable handshake count: " + stats);
  }
  return counts;
}

// The app ids come in the order the log has them, repeats included, so a test can check which app
// was asked first and how often.
std::vector<std::string> WeChatFake::QueriedApps(const std::string& trade_no) const {
  std::vector<std::string> apps;
  for (const FakeRequest& request : Requests()) {
    const auto trade = request.fields.find("out_trade_no");
    if (request.path == "/pay/orderquery" && trade != request.fields.end() &&
        trade->second == trade_no) {
      // at() throws std::out_of_range when a matching query carries no appid.
      apps.push_back(request.fields.at("appid"));
    }
  }
  return apps;
}

}  // namespace ludora::testing

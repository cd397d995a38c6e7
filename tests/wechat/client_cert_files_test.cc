// TransferHttps presenting a client certificate from PEM files, against an HTTPS server
// in the test that asks every client for a certificate without demanding one (as WeChat
// Pay's does) and tells, for each request, which connection it came on and which
// certificate that connection presented: the files go out on every connection, kept
// connections are reused, and never by a request presenting other files or none.
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "wechat/curl_global.h"
#include "wechat/https_transfer.h"

namespace ludora {
namespace {

using testing::MakeLeafCertificate;
using testing::MakeTestCa;
using testing::TempDir;
using testing::TestCertificate;

// The common name of the certificate the request's connection presented, or "none".
std::string PresentedName(const httplib::Request& request) {
  X509* peer = request.ssl != nullptr ? SSL_get0_peer_certificate(request.ssl) : nullptr;
  if (peer == nullptr) return "none";
  char name[256] = "";
  X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name, sizeof name);
  return name;
}

// Answers "/who" with "PORT NAME": the client's port, which names its connection, and
// PresentedName. It counts the requests it answered.
class AskingServer {
 public:
  AskingServer(const TestCertificate& server, const TestCertificate& ca)
      : server_(server.cert_file.c_str(), server.key_file.c_str()) {
    SSL_CTX* context = server_.ssl_context();
    SSL_CTX_set_client_CA_list(context, SSL_load_client_CA_file(ca.cert_file.c_str()));
    SSL_CTX_load_verify_locations(context, ca.cert_file.c_str(), nullptr);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
    server_.set_keep_alive_max_count(1000);
    server_.Get("/who", [this](const httplib::Request& request, httplib::Response& response) {
      ++answered_;
      response.set_content(std::to_string(request.remote_port) + " " + PresentedName(request),
                           "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~AskingServer() {
    // The connections kept to this server would hold its stop until they time out.
    KeptWechatHandles().CloseIdle();
    server_.stop();
    thread_.join();
  }
  AskingServer(const AskingServer&) = delete;
  AskingServer& operator=(const AskingServer&) = delete;

  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/who"; }
  int Answered() const { return answered_; }

 private:
  httplib::SSLServer server_;
  std::atomic<int> answered_ = 0;
  int port_ = 0;
  std::thread thread_;
};

class ClientCertFilesTest : public ::testing::Test {
 protected:
  ClientCertFilesTest()
      : ca_(MakeTestCa(dir_.Path(), "ca")),
        server_(MakeLeafCertificate(dir_.Path(), "server", ca_, {"IP:127.0.0.1"}), ca_),
        merchant_(MakeLeafCertificate(dir_.Path(), "merchant", ca_, {}, 30, true)),
        other_(MakeLeafCertificate(dir_.Path(), "other", ca_, {}, 30, true)) {
    tls_.ca_file = ca_.cert_file;
    // Nothing kept from an earlier test's server may be taken for this one's.
    KeptWechatHandles().CloseIdle();
  }

  // A GET of the server's "/who" presenting files (none when nullopt).
  HttpsAnswer Who(const std::optional<TestCertificate>& files) {
    HttpsRequest request;
    request.url = server_.Url();
    request.resend = Resend::kOnceOnFreshConnection;
    request.timeout_s = 5;
    if (files) request.client_cert_files = ClientCertFiles{files->cert_file, files->key_file};
    return TransferHttps(request, tls_);
  }

  TempDir dir_;
  TestCertificate ca_;
  AskingServer server_;
  TestCertificate merchant_, other_;
  TlsConfig tls_;
};

TEST_F(ClientCertFilesTest, KeptConnectionsServeOnlyTheCertificateTheyWereMadeWith) {
  const std::optional<TestCertificate> none;
  const struct {
    std::optional<TestCertificate> files;
    std::string presented;
    char connection;  // requests of one letter share a connection, of two letters never
  } steps[] = {
      {none, "none", 'a'},          {merchant_, "merchant", 'b'}, {none, "none", 'a'},
      {merchant_, "merchant", 'b'}, {other_, "other", 'c'},       {merchant_, "merchant", 'b'},
      {none, "none", 'a'},          {other_, "other", 'c'},
  };
  std::map<char, std::string> ports;  // connection letter -> client port
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const HttpsAnswer answer = Who(steps[i].files);
    ASSERT_EQ(answer.result, CURLE_OK) << answer.failure;
    const std::size_t blank = answer.body.find(' ');
    ASSERT_NE(blank, std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.substr(blank + 1), steps[i].presented);
    const std::string port = answer.body.substr(0, blank);
    auto [known, fresh] = ports.emplace(steps[i].connection, port);
    EXPECT_EQ(port, known->second) << "connection " << steps[i].connection;
    for (const auto& [letter, other_port] : ports) {
      if (letter != steps[i].connection) {
        EXPECT_NE(port, other_port) << letter;
      }
    }
  }
  EXPECT_EQ(ports.size(), 3u);
}

TEST_F(ClientCertFilesTest, FilesThatCannotBeLoadedFailTheTransferBeforeItIsSent) {
  const TestCertificate missing{dir_.File("missing.pem"), dir_.File("missing.key")};
  const TestCertificate mismatched{merchant_.cert_file, other_.key_file};
  for (const TestCertificate& files : {missing, mismatched}) {
    SCOPED_TRACE(files.cert_file + " " + files.key_file);
    const HttpsAnswer answer = Who(files);
    EXPECT_NE(answer.result, CURLE_OK);
    EXPECT_EQ(answer.failure, kCannotPerform);
    EXPECT_EQ(answer.body, "");
  }
  EXPECT_EQ(server_.Answered(), 0);
  // The pool is fit for the next transfer.
  EXPECT_EQ(Who(merchant_).result, CURLE_OK);
}

}  // namespace
}  // namespace ludora

// CSslConnection against HTTPS servers running inside the test, with certificates from a
// test CA: answers of every status, server certificates that must be refused, servers
// that demand a client certificate (each time, on a connection of its own), and a server
// that never answers.
#include "wechat/ssl_connection.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "wechat/curl_global.h"

namespace ludora {
namespace {

using testing::MakeLeafCertificate;
using testing::MakeTestCa;
using testing::ReadFile;
using testing::TempDir;
using testing::TestCertificate;

constexpr const char* kIssuerUnit = "3-D Secure Compliance TestFacility";
constexpr const char* kCannotPerform = "Cannot perform http request";
constexpr const char* kNoClientCertificate =
    "Cannot perform http request, client authentication needed but couldnt detect required "
    "client certificate";
constexpr const char* kInvalidAuthority =
    "Cannot perform http request, client authentication needed, invalid client certificate "
    "is used";

// Bodies long enough to arrive in several pieces, each byte telling its place.
std::string LongBody() {
  std::string body;
  for (int i = 0; body.size() < 5000; ++i) body += std::to_string(i) + ",";
  return body;
}

// An HTTPS server on a free loopback port, serving a few fixed answers. With client_ca it
// demands a client certificate issued by that CA. It counts the handshakes it completes.
class TlsServer {
 public:
  TlsServer(const TestCertificate& server, const std::string& client_ca = "")
      : server_(server.cert_file.c_str(), server.key_file.c_str(),
                client_ca.empty() ? nullptr : client_ca.c_str()) {
    SSL_CTX_set_ex_data(server_.ssl_context(), CounterSlot(), &handshakes_);
    SSL_CTX_set_info_callback(server_.ssl_context(), [](const SSL* ssl, int where, int) {
      void* counter = SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), CounterSlot());
      if ((where & SSL_CB_HANDSHAKE_DONE) != 0 && counter != nullptr) {
        ++*static_cast<std::atomic<int>*>(counter);
      }
    });
    server_.Get("/status/400", [](const httplib::Request&, httplib::Response& response) {
      response.status = 400;
      response.set_content("bad request body", "text/plain");
    });
    server_.Get("/status/500", [](const httplib::Request&, httplib::Response& response) {
      response.status = 500;
      response.set_content("server error body", "text/plain");
    });
    server_.Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
      response.status = 302;
      response.set_header("Location", "/long");
      response.set_content("moved body", "text/plain");
    });
    server_.Get("/long", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(LongBody(), "text/plain");
    });
    server_.Get("/echo", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(request.get_header_value("User-Agent") + "|" + request.target,
                           "text/plain");
    });
    server_.Get("/stall", [this](const httplib::Request&, httplib::Response& response) {
      for (int i = 0; i < 3000 && !released_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      response.set_content("too late", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop that comes before the loop runs would be missed, and the loop never end.
    for (int i = 0; i < 500 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  ~TlsServer() {
    released_ = true;
    // The connections kept to this server would hold its stop until they time out.
    KeptWechatHandles().CloseIdle();
    server_.stop();
    thread_.join();
  }

  bool Valid() const { return server_.is_valid() && port_ > 0; }
  uint16_t Port() const { return static_cast<uint16_t>(port_); }
  int Handshakes() const { return handshakes_; }

 private:
  static int CounterSlot() {
    static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
  }

  std::atomic<int> handshakes_ = 0;
  httplib::SSLServer server_;
  std::atomic<bool> released_ = false;
  int port_ = 0;
  std::thread thread_;
};

struct Exchange {
  bool opened = false;
  bool sent = false;
  std::string body;
  std::string error_text;
  uint32_t error_code = 0;
};

class SslConnectionTest : public ::testing::Test {
 protected:
  TempDir dir_;
  TestCertificate ca_ = MakeTestCa(dir_.Path(), "server-ca");
  TestCertificate server_cert_ =
      MakeLeafCertificate(dir_.Path(), "server", ca_, {"DNS:localhost", "IP:127.0.0.1"});

  // A connection set up as the login exchange sets it up, trusting ca_.
  void Configure(CSslConnection& connection, uint16_t port, const std::string& path) {
    connection.SetUserAgent("LudoraTest/1.0");
    connection.SetStoreKind(1);
    connection.SetPath(path);
    connection.SetIssuerUnit(kIssuerUnit);
    connection.SetHostPort(port);
    connection.SetHost("127.0.0.1");
    connection.SetCaFile(ca_.cert_file);
    connection.SetClientCertDir(dir_.File("stores"));
    connection.SetTimeLimit(5);
  }

  static Exchange Run(CSslConnection& connection) {
    Exchange exchange;
    exchange.opened = connection.OpenRequest("GET");
    exchange.sent = connection.SendRequest();
    exchange.body = connection.ReadResponse();
    exchange.error_text = connection.lastErrorText();
    exchange.error_code = connection.lastErrorCode();
    return exchange;
  }

  Exchange Fetch(uint16_t port, const std::string& path) {
    CSslConnection connection;
    Configure(connection, port, path);
    return Run(connection);
  }

  // Writes the store NAME.pem of the client-certificate folder from certificates and
  // their keys, in the order given.
  void WriteStore(const std::string& name, const std::vector<TestCertificate>& entries) {
    std::filesystem::create_directories(dir_.File("stores"));
    std::ofstream store(dir_.File("stores/" + name + ".pem"));
    for (const TestCertificate& entry : entries) {
      store << ReadFile(entry.cert_file) << ReadFile(entry.key_file);
    }
  }
};

TEST_F(SslConnectionTest, ReturnsTheBodyOfEveryAnswerWithoutFollowingRedirections) {
  TlsServer server(server_cert_);
  ASSERT_TRUE(server.Valid());
  struct Case {
    const char* path;
    std::string body;
  };
  const Case cases[] = {
      {"/status/400", "bad request body"},
      {"/status/500", "server error body"},
      {"/redirect", "moved body"},
      {"/long", LongBody()},
  };
  for (const Case& c : cases) {
    Exchange exchange = Fetch(server.Port(), c.path);
    EXPECT_TRUE(exchange.opened) << c.path;
    EXPECT_TRUE(exchange.sent) << c.path << ": " << exchange.error_text;
    EXPECT_EQ(exchange.body, c.body) << c.path;
  }
}

TEST_F(SslConnectionTest, SendsTheAgentAndThePathUnchanged) {
  TlsServer server(server_cert_);
  ASSERT_TRUE(server.Valid());
  Exchange exchange = Fetch(server.Port(), "/echo?code=a+b%2B%zz&x=%");
  EXPECT_TRUE(exchange.sent) << exchange.error_text;
  EXPECT_EQ(exchange.body, "LudoraTest/1.0|/echo?code=a+b%2B%zz&x=%");
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnvironment() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(SslConnectionTest, ReachesLoopbackPastAConfiguredProxy) {
  TlsServer server(server_cert_);
  ASSERT_TRUE(server.Valid());
  ScopedEnvironment https_proxy("https_proxy", "http://127.0.0.1:1");
  ScopedEnvironment all_proxy("ALL_PROXY", "http://127.0.0.1:1");
  Exchange exchange = Fetch(server.Port(), "/status/400");
  EXPECT_TRUE(exchange.sent) << exchange.error_text;
  EXPECT_EQ(exchange.body, "bad request body");
}

TEST_F(SslConnectionTest, ReadsTheBodyOnlyOnceAndCountsRequests) {
  TlsServer server(server_cert_);
  ASSERT_TRUE(server.Valid());
  CSslConnection connection;
  Configure(connection, server.Port(), "/status/400");
  connection.SetRequestNumber(7);
  ASSERT_TRUE(connection.OpenRequest("GET"));
  EXPECT_EQ(connection.requestNumber(), 8);
  ASSERT_TRUE(connection.SendRequest());
  EXPECT_EQ(connection.ReadResponse(), "bad request body");
  EXPECT_EQ(connection.ReadResponse(), "");
}

TEST_F(SslConnectionTest, RefusesServerCertificatesThatDoNotVerify) {
  TestCertificate stranger_ca = MakeTestCa(dir_.Path(), "stranger-ca");
  struct Case {
    const char* what;
    TestCertificate certificate;
    std::string text;
    uint32_t code;
  };
  const Case cases[] = {
      {"untrusted authority",
       MakeLeafCertificate(dir_.Path(), "stranger", stranger_ca, {"IP:127.0.0.1"}),
       kInvalidAuthority, CSslConnection::kInvalidCa},
      {"expired", MakeLeafCertificate(dir_.Path(), "expired", ca_, {"IP:127.0.0.1"}, -2),
       kCannotPerform, 0},
      {"issued for another name",
       MakeLeafCertificate(dir_.Path(), "other-name", ca_, {"DNS:other.example"}),
       kCannotPerform, 0},
  };
  for (const Case& c : cases) {
    TlsServer server(c.certificate);
    ASSERT_TRUE(server.Valid()) << c.what;
    Exchange exchange = Fetch(server.Port(), "/status/400");
    EXPECT_FALSE(exchange.sent) << c.what;
    EXPECT_EQ(exchange.body, "") << c.what;
    EXPECT_EQ(exchange.error_text, c.text) << c.what;
    if (c.code != 0) {
      EXPECT_EQ(exchange.error_code, c.code) << c.what;
    } else {
      EXPECT_NE(exchange.error_code, CSslConnection::kInvalidCa) << c.what;
    }
  }
}

TEST_F(SslConnectionTest, FailsPlainlyWhenNothingCanBeReached) {
  uint16_t closed_port;
  {
    TlsServer server(server_cert_);  // its port is free again once it is gone
    closed_port = server.Port();
  }
  Exchange refused = Fetch(closed_port, "/status/400");
  EXPECT_TRUE(refused.opened);
  EXPECT_FALSE(refused.sent);
  EXPECT_EQ(refused.error_text, kCannotPerform);
  EXPECT_EQ(refused.body, "");
}

// A failed open names its step; sending then fails plainly and there is nothing to read.
TEST_F(SslConnectionTest, NamesTheFailedStepOfAnOpen) {
  struct Case {
    const char* host;
    const char* verb;
    const char* text;
  };
  const Case cases[] = {
      {"", "GET", "Cannot connect to internet"},
      {"user@127.0.0.1", "GET", "Cannot connect to internet"},
      {"127.0.0.1", "GET /x HTTP/1.1\r\nX:", kCannotPerform},
  };
  for (const Case& c : cases) {
    CSslConnection connection;
    Configure(connection, 443, "/");
    connection.SetHost(c.host);
    EXPECT_FALSE(connection.OpenRequest(c.verb)) << c.host;
    EXPECT_EQ(connection.lastErrorText(), c.text) << c.host;
    EXPECT_EQ(connection.requestNumber(), 0) << c.host;
    EXPECT_FALSE(connection.SendRequest()) << c.host;
    EXPECT_EQ(connection.lastErrorText(), kCannotPerform) << c.host;
    EXPECT_EQ(connection.ReadResponse(), "") << c.host;
  }
}

TEST_F(SslConnectionTest, GivesUpOnAStalledServerWithinTheTimeLimit) {
  TlsServer server(server_cert_);
  ASSERT_TRUE(server.Valid());
  CSslConnection connection;
  Configure(connection, server.Port(), "/stall");
  connection.SetTimeLimit(1);
  auto start = std::chrono::steady_clock::now();
  Exchange exchange = Run(connection);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(exchange.sent);
  EXPECT_EQ(exchange.error_text, kCannotPerform);
  EXPECT_EQ(exchange.body, "");
  EXPECT_LT(waited, std::chrono::seconds(10));
}

// Servers that demand a certificate issued by a CA whose organizational unit is the one
// the login exchange looks for.
class ClientCertificateTest : public SslConnectionTest {
 protected:
  TestCertificate unit_ca_ = MakeTestCa(dir_.Path(), "unit-ca", kIssuerUnit);
  TestCertificate other_ca_ = MakeTestCa(dir_.Path(), "other-ca", "Another Unit");
  TestCertificate unit_client_ =
      MakeLeafCertificate(dir_.Path(), "unit-client", unit_ca_, {"DNS:client"}, 30, true);
  TestCertificate other_client_ =
      MakeLeafCertificate(dir_.Path(), "other-client", other_ca_, {"DNS:client"}, 30, true);
};

TEST_F(ClientCertificateTest, PresentsTheFirstCertificateWhoseIssuerCarriesTheUnit) {
  TlsServer server(server_cert_, unit_ca_.cert_file);
  ASSERT_TRUE(server.Valid());
  WriteStore("CA", {other_client_, unit_client_});
  Exchange exchange = Fetch(server.Port(), "/status/500");
  EXPECT_TRUE(exchange.sent) << exchange.error_text;
  EXPECT_EQ(exchange.body, "server error body");
}

// The demand comes in a full handshake, so every exchange must meet it anew: a connection
// that carried a certificate is not kept for the next one. Only the attempts with the
// certificate complete a handshake.
TEST_F(ClientCertificateTest, EachExchangePresentsTheCertificateOnAConnectionOfItsOwn) {
  TlsServer server(server_cert_, unit_ca_.cert_file);
  ASSERT_TRUE(server.Valid());
  WriteStore("CA", {unit_client_});
  for (int exchange_number = 1; exchange_number <= 3; ++exchange_number) {
    Exchange exchange = Fetch(server.Port(), "/status/500");
    EXPECT_TRUE(exchange.sent) << exchange.error_text;
    EXPECT_EQ(exchange.body, "server error body");
    EXPECT_EQ(server.Handshakes(), exchange_number);
  }
}

TEST_F(ClientCertificateTest, FailsWhenTheChosenStoreHoldsNoSuchCertificate) {
  TlsServer server(server_cert_, unit_ca_.cert_file);
  ASSERT_TRUE(server.Valid());
  struct Case {
    const char* what;
    std::vector<TestCertificate> ca_store;
  };
  WriteStore("MY", {unit_client_});  // the right certificate, in a store not searched
  const Case cases[] = {
      {"issuer without the unit", {other_client_}},
      {"empty store", {}},
  };
  for (const Case& c : cases) {
    WriteStore("CA", c.ca_store);
    Exchange exchange = Fetch(server.Port(), "/status/500");
    EXPECT_FALSE(exchange.sent) << c.what;
    EXPECT_EQ(exchange.body, "") << c.what;
    EXPECT_EQ(exchange.error_text, kNoClientCertificate) << c.what;
    EXPECT_EQ(exchange.error_code, CSslConnection::kClientAuthCertNeeded) << c.what;
  }

  std::filesystem::remove_all(dir_.File("stores"));
  Exchange no_store = Fetch(server.Port(), "/status/500");
  EXPECT_FALSE(no_store.sent);
  EXPECT_EQ(no_store.error_text, kNoClientCertificate);
}

TEST_F(ClientCertificateTest, StopsWhenTheServerKeepsRefusingThePresentedCertificate) {
  // The server trusts other_ca_ only, so the certificate chosen by its issuer's unit is
  // refused on every attempt.
  TlsServer server(server_cert_, other_ca_.cert_file);
  ASSERT_TRUE(server.Valid());
  WriteStore("CA", {unit_client_});
  Exchange exchange = Fetch(server.Port(), "/status/500");
  EXPECT_TRUE(exchange.opened);
  EXPECT_FALSE(exchange.sent);
  EXPECT_EQ(exchange.body, "");
  // No attempt failed for want of a certificate, so no failure text was set.
  EXPECT_EQ(exchange.error_text, "") << exchange.error_code;
}

}  // namespace
}  // namespace ludora

// TransferHttps against HTTPS servers running inside the test, with certificates from a
// test CA: answers of every status with their headers, requests sent as given, server
// certificates that must be refused (each failure named), kept connections reused and,
// when one dies under a request, replaced only for a request that may go twice, servers
// that demand a client certificate (each time, on a connection of its own), and a server
// that never answers.
#include "wechat/https_transfer.h"

#include <sys/socket.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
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

// Bodies long enough to arrive (and go out) in several pieces, each byte telling its place.
std::string LongBody() {
  std::string body;
  for (int i = 0; body.size() < 5000; ++i) body += std::to_string(i) + ",";
  return body;
}

// The value of the answer's header field name, or nullopt.
std::optional<std::string> HeaderOf(const HttpsAnswer& answer, const std::string& name) {
  for (const HttpsHeader& header : answer.headers) {
    if (header.name == name) return header.value;
  }
  return std::nullopt;
}

// An HTTPS server on a free loopback port, serving a few fixed answers. With client_ca it
// demands a client certificate issued by that CA. It counts the handshakes it completes.
//
// "/cut" (GET with ?token=, or POST with the token as body) cuts the connection of the
// first request carrying a token after reading it whole: a token holding "HANGUP" gets
// no answer at all (libcurl would send the request again by itself), "HALFANSWER" the
// headers and half the body (libcurl would give up). Later requests are answered.
class TlsServer {
 public:
  explicit TlsServer(const TestCertificate& server, const std::string& client_ca = "")
      : server_(server.cert_file.c_str(), server.key_file.c_str(),
                client_ca.empty() ? nullptr : client_ca.c_str()) {
    SSL_CTX_set_ex_data(server_.ssl_context(), CounterSlot(), &handshakes_);
    SSL_CTX_set_info_callback(server_.ssl_context(), [](const SSL* ssl, int where, int) {
      void* counter = SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), CounterSlot());
      if ((where & SSL_CB_HANDSHAKE_DONE) != 0 && counter != nullptr) {
        ++*static_cast<std::atomic<int>*>(counter);
      }
    });
    server_.set_keep_alive_max_count(1000);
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
    server_.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
      response.status = 201;
      response.set_header("X-Echo", request.get_header_value("X-Test"));
      response.set_header("X-Expect", request.has_header("Expect") ? "sent" : "none");
      response.set_content(request.body, "text/plain");
    });
    server_.Get("/stall", [this](const httplib::Request&, httplib::Response& response) {
      for (int i = 0; i < 3000 && !released_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      response.set_content("too late", "text/plain");
    });
    server_.Get("/cut", [this](const httplib::Request& request, httplib::Response& response) {
      AnswerOrCut(request.get_param_value("token"), request, response);
    });
    server_.Post("/cut", [this](const httplib::Request& request, httplib::Response& response) {
      AnswerOrCut(request.body, request, response);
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
  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  int Handshakes() const { return handshakes_; }

  // The requests to "/cut" that carried token.
  int Seen(const std::string& token) {
    std::lock_guard hold(mutex_);
    return seen_[token];
  }

 private:
  static int CounterSlot() {
    static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
  }

  void AnswerOrCut(const std::string& token, const httplib::Request& request,
                   httplib::Response& response) {
    bool first;
    {
      std::lock_guard hold(mutex_);
      first = seen_[token]++ == 0;
    }
    const std::string body = "answer to " + token;
    if (first && token.find("HANGUP") != std::string::npos) {
      // The answer httplib then tries to write fails, and it closes the connection.
      shutdown(SSL_get_fd(request.ssl), SHUT_RDWR);
      response.status = 500;
    } else if (first && token.find("HALFANSWER") != std::string::npos) {
      auto half = std::make_shared<std::string>(body.substr(0, body.size() / 2));
      response.set_content_provider(body.size(), "text/plain",
                                    [half](std::size_t, std::size_t, httplib::DataSink& sink) {
                                      sink.write(half->data(), half->size());
                                      return false;  // the rest never comes
                                    });
    } else {
      response.set_content(body, "text/plain");
    }
  }

  std::atomic<int> handshakes_ = 0;
  httplib::SSLServer server_;
  std::atomic<bool> released_ = false;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, int> seen_;
};

class HttpsTransferTest : public ::testing::Test {
 protected:
  HttpsTransferTest() {
    tls_.ca_file = ca_.cert_file;
    tls_.client_cert_dir = dir_.File("stores");
  }

  // A GET of url as the login sends it, within 5 seconds.
  static HttpsRequest GetRequest(const std::string& url) {
    HttpsRequest request;
    request.method = HttpsMethod::kGet;
    request.url = url;
    request.headers = {"User-Agent: LudoraTest/1.0"};
    request.client_cert = ClientCertChoice{"CA", kIssuerUnit};
    request.resend = Resend::kOnceOnFreshConnection;
    request.timeout_s = 5;
    return request;
  }

  HttpsAnswer Get(const std::string& url) const { return TransferHttps(GetRequest(url), tls_); }

  // Writes the store NAME.pem of the client-certificate folder from certificates and
  // their keys, in the order given.
  void WriteStore(const std::string& name, const std::vector<TestCertificate>& entries) {
    std::filesystem::create_directories(dir_.File("stores"));
    std::ofstream store(dir_.File("stores/" + name + ".pem"));
    for (const TestCertificate& entry : entries) {
      store << ReadFile(entry.cert_file) << ReadFile(entry.key_file);
    }
  }

  TempDir dir_;
  TestCertificate ca_ = MakeTestCa(dir_.Path(), "server-ca");
  TestCertificate server_cert_ =
      MakeLeafCertificate(dir_.Path(), "server", ca_, {"DNS:localhost", "IP:127.0.0.1"});
  TlsConfig tls_;
};

TEST_F(HttpsTransferTest, ReturnsEveryAnswerWholeWithoutFollowingRedirections) {
  TlsServer server(server_cert_);
  ASSERT_TRUE(server.Valid());
  struct Case {
    const char* path;
    long status;
    std::string body;
  };
  const Case cases[] = {
      {"/status/400", 400, "bad request body"},
      {"/status/500", 500, "server error body"},
      {"/redirect", 302, "moved body"},
      {"/long", 200, LongBody()},
  };
  for (const Case& c : cases) {
    const HttpsAnswer answer = Get(server.Url(c.path));
    EXPECT_EQ(answer.result, CURLE_OK) << c.path << ": " << answer.failure;
    EXPECT_EQ(answer.failure, "") << c.path;
    EXPECT_EQ(answer.status, c.status) << c.path;
    EXPECT_EQ(answer.body, c.body) << c.path;
    EXPECT_EQ(HeaderOf(answer, "Content-Length"), std::to_string(c.body.size())) << c.path;
  }
  EXPECT_EQ(HeaderOf(Get(server.Url("/redirect")), "Location"), "/long");
}

TEST_F(HttpsTransferTest, SendsTheMethodHeadersBodyAndUrlAsGiven) {
  TlsServer server(server_cert_);
  ASSERT_TRUE(server.Valid());
  const HttpsAnswer get = Get(server.Url("/echo?code=a+b%2B%zz&x=%"));
  EXPECT_EQ(get.result, CURLE_OK) << get.failure;
  EXPECT_EQ(get.body, "LudoraTest/1.0|/echo?code=a+b%2B%zz&x=%");

  HttpsRequest post;
  post.method = HttpsMethod::kPost;
  post.url = server.Url("/echo");
  post.headers = {"X-Test: one two"};
  post.body = LongBody();
  post.timeout_s = 5;
  const HttpsAnswer answer = TransferHttps(post, tls_);
  EXPECT_EQ(answer.result, CURLE_OK) << answer.failure;
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(answer.body, LongBody());
  EXPECT_EQ(HeaderOf(answer, "X-Echo"), "one two");
  // A body of this size would otherwise wait for a "100 Continue" first.
  EXPECT_EQ(HeaderOf(answer, "X-Expect"), "none");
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

TEST_F(HttpsTransferTest, ReachesLoopbackPastAConfiguredProxy) {
  TlsServer server(server_cert_);
  ASSERT_TRUE(server.Valid());
  ScopedEnvironment https_proxy("https_proxy", "http://127.0.0.1:1");
  ScopedEnvironment all_proxy("ALL_PROXY", "http://127.0.0.1:1");
  const HttpsAnswer answer = Get(server.Url("/status/400"));
  EXPECT_EQ(answer.result, CURLE_OK) << answer.failure;
  EXPECT_EQ(answer.body, "bad request body");
}

TEST_F(HttpsTransferTest, NamesWhyTheServersCertificateWasRefused) {
  TestCertificate stranger_ca = MakeTestCa(dir_.Path(), "stranger-ca");
  struct Case {
    const char* what;
    TestCertificate certificate;
    std::string ca_file;
    const char* failure;
    uint32_t failure_code;
  };
  const Case cases[] = {
      {"untrusted authority",
       MakeLeafCertificate(dir_.Path(), "stranger", stranger_ca, {"IP:127.0.0.1"}),
       ca_.cert_file, kInvalidAuthority, kInvalidCa},
      {"the system store only", server_cert_, "", kInvalidAuthority, kInvalidCa},
      {"expired", MakeLeafCertificate(dir_.Path(), "expired", ca_, {"IP:127.0.0.1"}, -2),
       ca_.cert_file, kCannotPerform, CURLE_PEER_FAILED_VERIFICATION},
      {"issued for another name",
       MakeLeafCertificate(dir_.Path(), "other-name", ca_, {"DNS:other.example"}),
       ca_.cert_file, kCannotPerform, CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const Case& c : cases) {
    TlsServer server(c.certificate);
    ASSERT_TRUE(server.Valid()) << c.what;
    tls_.ca_file = c.ca_file;
    const HttpsAnswer answer = Get(server.Url("/status/400"));
    EXPECT_EQ(answer.result, CURLE_PEER_FAILED_VERIFICATION) << c.what;
    EXPECT_EQ(answer.failure, c.failure) << c.what;
    EXPECT_EQ(answer.failure_code, c.failure_code) << c.what;
    EXPECT_EQ(answer.status, 0) << c.what;
    EXPECT_EQ(answer.body, "") << c.what;
  }
}

TEST_F(HttpsTransferTest, NamesTheStepThatFailedBeforeAnyAnswer) {
  uint16_t closed_port;
  {
    TlsServer server(server_cert_);  // its port is free again once it is gone
    closed_port = server.Port();
  }
  const std::string closed = "127.0.0.1:" + std::to_string(closed_port);
  struct Case {
    std::string url;
    const char* failure;
    CURLcode result;
  };
  const Case cases[] = {
      {"https://" + closed + "/status/400", kCannotPerform, CURLE_COULDNT_CONNECT},
      {"http://" + closed + "/status/400", kCannotConnect, CURLE_URL_MALFORMAT},
      {"https://user@" + closed + "/", kCannotConnect, CURLE_URL_MALFORMAT},
      {"https://:secret@" + closed + "/", kCannotConnect, CURLE_URL_MALFORMAT},
      {"https://" + closed + "/a b", kCannotConnect, CURLE_URL_MALFORMAT},
      {"https://", kCannotConnect, CURLE_URL_MALFORMAT},
      {"127.0.0.1/path", kCannotConnect, CURLE_URL_MALFORMAT},
      {"", kCannotConnect, CURLE_URL_MALFORMAT},
  };
  for (const Case& c : cases) {
    const HttpsAnswer answer = Get(c.url);
    EXPECT_EQ(answer.result, c.result) << c.url;
    EXPECT_EQ(answer.failure, c.failure) << c.url;
    EXPECT_EQ(answer.failure_code, static_cast<uint32_t>(c.result)) << c.url;
    EXPECT_EQ(answer.body, "") << c.url;
  }
}

TEST_F(HttpsTransferTest, GivesUpOnAStalledServerWithinTheTimeLimit) {
  TlsServer server(server_cert_);
  ASSERT_TRUE(server.Valid());
  HttpsRequest request = GetRequest(server.Url("/stall"));
  request.timeout_s = 1;
  const auto start = std::chrono::steady_clock::now();
  const HttpsAnswer answer = TransferHttps(request, tls_);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(answer.result, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(answer.failure, kCannotPerform);
  EXPECT_EQ(answer.body, "");
}

// Each transfer runs on a thread of its own, as those of different workers do, so the
// kept connection has to pass from one thread to the next.
TEST_F(HttpsTransferTest, TransfersInARowShareOneKeptConnectionAcrossThreads) {
  TlsServer server(server_cert_);
  ASSERT_TRUE(server.Valid());
  for (HttpsMethod method : {HttpsMethod::kGet, HttpsMethod::kPost}) {
    KeptWechatHandles().CloseIdle();
    const int before = server.Handshakes();
    for (int i = 0; i < 10; ++i) {
      HttpsRequest request = GetRequest(server.Url("/cut?token=row" + std::to_string(i)));
      if (method == HttpsMethod::kPost) {
        request.method = HttpsMethod::kPost;
        request.url = server.Url("/cut");
        request.body = "row" + std::to_string(i);
      }
      HttpsAnswer answer;
      std::thread([&] { answer = TransferHttps(request, tls_); }).join();
      EXPECT_EQ(answer.body, "answer to row" + std::to_string(i)) << answer.failure;
    }
    EXPECT_EQ(server.Handshakes() - before, 1);
  }
}

// The cut request goes on the connection an earlier transfer left open.
TEST_F(HttpsTransferTest, ADeadKeptConnectionIsReplacedOnlyForARequestThatMayGoTwice) {
  TlsServer server(server_cert_);
  ASSERT_TRUE(server.Valid());
  struct Case {
    HttpsMethod method;
    const char* marker;
    Resend resend;
  };
  const Case cases[] = {
      {HttpsMethod::kGet, "HANGUP", Resend::kOnceOnFreshConnection},
      {HttpsMethod::kGet, "HALFANSWER", Resend::kOnceOnFreshConnection},
      {HttpsMethod::kPost, "HANGUP", Resend::kOnceOnFreshConnection},
      {HttpsMethod::kPost, "HALFANSWER", Resend::kOnceOnFreshConnection},
      {HttpsMethod::kGet, "HANGUP", Resend::kNever},
      {HttpsMethod::kGet, "HALFANSWER", Resend::kNever},
      {HttpsMethod::kPost, "HANGUP", Resend::kNever},
      {HttpsMethod::kPost, "HALFANSWER", Resend::kNever},
  };
  int number = 0;
  for (const Case& c : cases) {
    const std::string count = std::to_string(number++);
    const std::string token = c.marker + count;
    const bool resendable = c.resend == Resend::kOnceOnFreshConnection;
    SCOPED_TRACE(token + (c.method == HttpsMethod::kPost ? " POST" : " GET") +
                 (resendable ? " resendable" : " never resent"));
    const auto request_for = [&](const std::string& sent) {
      HttpsRequest request = GetRequest(server.Url("/cut?token=" + sent));
      request.resend = c.resend;
      if (c.method == HttpsMethod::kPost) {
        request.method = HttpsMethod::kPost;
        request.url = server.Url("/cut");
        request.body = sent;
      }
      return request;
    };
    ASSERT_EQ(TransferHttps(request_for("warm" + count), tls_).result, CURLE_OK);
    const int before = server.Handshakes();

    const HttpsAnswer answer = TransferHttps(request_for(token), tls_);
    if (resendable) {
      EXPECT_EQ(answer.result, CURLE_OK) << answer.failure;
      EXPECT_EQ(answer.body, "answer to " + token);
      EXPECT_EQ(server.Seen(token), 2);
      EXPECT_EQ(server.Handshakes() - before, 1);
    } else {
      EXPECT_NE(answer.result, CURLE_OK);
      EXPECT_EQ(answer.failure, kCannotPerform);
      EXPECT_EQ(answer.body, "");
      EXPECT_EQ(server.Seen(token), 1);
    }
    // The pool is fit for the next transfer.
    EXPECT_EQ(TransferHttps(request_for("after" + count), tls_).body, "answer to after" + count);
  }
}

// Servers that demand a certificate issued by a CA whose organizational unit is the one
// the requests name.
class ClientCertificateTest : public HttpsTransferTest {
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
  const HttpsAnswer answer = Get(server.Url("/status/500"));
  EXPECT_EQ(answer.result, CURLE_OK) << answer.failure;
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, "server error body");
}

// The demand comes in a full handshake, so every exchange must meet it anew: a connection
// that carried a certificate is not kept for the next one. Only the attempts with the
// certificate complete a handshake.
TEST_F(ClientCertificateTest, EachTransferPresentsTheCertificateOnAConnectionOfItsOwn) {
  TlsServer server(server_cert_, unit_ca_.cert_file);
  ASSERT_TRUE(server.Valid());
  WriteStore("CA", {unit_client_});
  for (int transfer = 1; transfer <= 3; ++transfer) {
    const HttpsAnswer answer = Get(server.Url("/status/500"));
    EXPECT_EQ(answer.result, CURLE_OK) << answer.failure;
    EXPECT_EQ(answer.body, "server error body");
    EXPECT_EQ(server.Handshakes(), transfer);
  }
}

TEST_F(ClientCertificateTest, FailsWhenNoCertificateCanBeChosen) {
  TlsServer server(server_cert_, unit_ca_.cert_file);
  ASSERT_TRUE(server.Valid());
  struct Case {
    const char* what;
    std::optional<std::vector<TestCertificate>> ca_store;  // nullopt: no folder at all
    std::optional<ClientCertChoice> choice;
  };
  const ClientCertChoice from_ca{"CA", kIssuerUnit};
  const Case cases[] = {
      {"issuer without the unit", std::vector{other_client_}, from_ca},
      {"empty store", std::vector<TestCertificate>{}, from_ca},
      {"no store folder", std::nullopt, from_ca},
      {"none named by the request", std::vector{unit_client_}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir_.File("stores"));
    if (c.ca_store) {
      WriteStore("CA", *c.ca_store);
      WriteStore("MY", {unit_client_});  // the right certificate, in a store not searched
    }
    HttpsRequest request = GetRequest(server.Url("/status/500"));
    request.client_cert = c.choice;
    const HttpsAnswer answer = TransferHttps(request, tls_);
    EXPECT_NE(answer.result, CURLE_OK) << c.what;
    EXPECT_EQ(answer.failure, kNoClientCertificate) << c.what;
    EXPECT_EQ(answer.failure_code, kClientAuthCertNeeded) << c.what;
    EXPECT_EQ(answer.body, "") << c.what;
  }
}

TEST_F(ClientCertificateTest, StopsWhenTheServerKeepsRefusingThePresentedCertificate) {
  // The server trusts other_ca_ only, so the certificate chosen by its issuer's unit is
  // refused on every attempt.
  TlsServer server(server_cert_, other_ca_.cert_file);
  ASSERT_TRUE(server.Valid());
  WriteStore("CA", {unit_client_});
  const HttpsAnswer answer = Get(server.Url("/status/500"));
  EXPECT_NE(answer.result, CURLE_OK);
  EXPECT_EQ(answer.body, "");
  // No attempt failed for want of a certificate, so no step is named.
  EXPECT_EQ(answer.failure, "") << answer.failure_code;
  EXPECT_EQ(answer.failure_code, 0u);
  EXPECT_EQ(server.Handshakes(), 0);
}

}  // namespace
}  // namespace ludora

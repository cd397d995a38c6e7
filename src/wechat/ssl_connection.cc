// CSslConnection on libcurl's easy interface with OpenSSL. Its three steps share one easy
// handle, lent by the pool of kept connections: OpenRequest configures it, SendRequest
// performs the transfer (again, with a client certificate, when the server demands one),
// ReadResponse hands over the body, and CloseHandles gives the handle back.
#include "wechat/ssl_connection.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <new>
#include <optional>
#include <utility>

#include "wechat/client_cert_store.h"
#include "wechat/curl_global.h"
#include "wechat/curl_handle_pool.h"
#include "wechat/verified_https.h"

namespace ludora {
namespace {

constexpr const char* kCannotPerform = "Cannot perform http request";
constexpr const char* kNoClientCertificate =
    "Cannot perform http request, client authentication needed but couldnt detect required "
    "client certificate";
constexpr const char* kInvalidAuthority =
    "Cannot perform http request, client authentication needed, invalid client certificate "
    "is used";

struct CurlUrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlCleanup>;

// A host that cannot change which server the URL names: no user part, path or port.
bool UsableHost(const std::string& host) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    if (c <= ' ' || c == 0x7f || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\') {
      return false;
    }
  }
  return true;
}

std::string UrlHost(const std::string& host) {
  bool ipv6_literal = host.find(':') != std::string::npos && host.front() != '[';
  return ipv6_literal ? "[" + host + "]" : host;
}

// A method name is an HTTP token; anything else could smuggle header lines.
bool UsableVerb(const std::string& verb) {
  if (verb.empty()) return false;
  for (unsigned char c : verb) {
    if (!std::isalnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

// Loopback is never reached through a proxy; the machine's own no_proxy list still
// holds, since this option replaces it.
std::string NoProxyList() {
  std::string list = "localhost,127.0.0.0/8,::1";
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return list + "," + value;
  }
  return list;
}

// True when libcurl can parse url, so that a bad host or path fails the open.
bool ParsableUrl(const std::string& url) {
  CurlUrl parsed(curl_url());
  return parsed &&
         curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) == CURLUE_OK;
}

CURLcode SetMethod(CURL* handle, const std::string& verb) {
  if (verb == "GET") return curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  if (verb == "HEAD") return curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  return curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, verb.c_str());
}

// The demand flag of the transfer this thread is performing, or nullptr. A connection
// outlives the transfer that opened it (it is kept for later ones, which may see a
// certificate request after the handshake), so its callback cannot point at one
// transfer's flag; every transfer runs on the thread that performs it, so it can look up
// the flag of the transfer running now.
thread_local bool* t_certificate_demanded = nullptr;

class DemandWatch {
 public:
  explicit DemandWatch(bool* flag) : previous_(std::exchange(t_certificate_demanded, flag)) {}
  ~DemandWatch() { t_certificate_demanded = previous_; }
  DemandWatch(const DemandWatch&) = delete;
  DemandWatch& operator=(const DemandWatch&) = delete;

 private:
  bool* previous_;
};

// Called by OpenSSL whenever the server sends a certificate request.
int NoteCertificateDemand(SSL*, void*) {
  if (t_certificate_demanded != nullptr) *t_certificate_demanded = true;
  return 1;
}

CURLcode WatchForCertificateDemand(CURL*, void* ssl_ctx, void*) {
  SSL_CTX_set_cert_cb(static_cast<SSL_CTX*>(ssl_ctx), NoteCertificateDemand, nullptr);
  return CURLE_OK;
}

// Where a connection leads: the pool lends a handle that kept one to the same server.
std::string PoolKey(const std::string& url_host, uint16_t port) {
  return "login " + url_host + ":" + std::to_string(port);
}

}  // namespace

CSslConnection::CSslConnection() = default;

CSslConnection::~CSslConnection() { CloseHandles(); }

bool CSslConnection::OpenRequest(const std::string& verb) {
  try {
    CloseHandles();
    if (CurlGlobalState() != CURLE_OK) return Fail("Cannot open internet", CurlGlobalState());
    request_ = KeptWechatHandles().Take(PoolKey(UrlHost(host_), hostPort_));
    if (!request_) return Fail("Cannot open internet", CURLE_FAILED_INIT);
    if (!UsableHost(host_)) {
      Fail("Cannot connect to internet", CURLE_URL_MALFORMAT);
      CloseHandles();
      return false;
    }
    CURLcode code = ConfigureTransfer(verb);
    if (code != CURLE_OK) {
      Fail(kCannotPerform, code);
      CloseHandles();
      return false;
    }
    ++requestNumber_;
    return true;
  } catch (const std::bad_alloc&) {
    return Fail("Memory Exception occured", CURLE_OUT_OF_MEMORY);
  }
}

CURLcode CSslConnection::ConfigureTransfer(const std::string& verb) {
  if (!UsableVerb(verb)) return CURLE_BAD_FUNCTION_ARGUMENT;
  const std::string url = "https://" + UrlHost(host_) + ":" + std::to_string(hostPort_) + path_;
  if (!ParsableUrl(url)) return CURLE_URL_MALFORMAT;
  CURLcode code = SetTransferOptions(url);
  if (code != CURLE_OK) return code;
  return SetMethod(request_.get(), verb);
}

CURLcode CSslConnection::SetTransferOptions(const std::string& url) {
  CURL* handle = request_.get();
  CURLcode code = SetVerifiedHttpsOptions(handle, caFile_, timeLimitSeconds_);
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(handle, option, value);
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PATH_AS_IS, 1L);  // the path and query go out exactly as given
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_NOPROXY, NoProxyList().c_str());
  set(CURLOPT_USERAGENT, userAgent_.c_str());
  // The first attempt may go on a connection kept from an earlier request. A new
  // connection is always a full handshake: a resumed session would skip the server's
  // certificate demand.
  set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
  set(CURLOPT_SSL_CTX_FUNCTION, WatchForCertificateDemand);
  set(CURLOPT_WRITEFUNCTION, CollectBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(this));
  return code;
}

bool CSslConnection::SendRequest() {
  try {
    bool resent_fresh = false;
    for (int attempt = 0; attempt < kMaxSendAttempts; ++attempt) {
      if (!request_) return Fail(kCannotPerform, CURLE_FAILED_INIT);
      const auto started = std::chrono::steady_clock::now();
      CURLcode result = Perform();
      if (result == CURLE_OK) return true;
      body_.clear();
      if (bodyOutOfMemory_) return Fail("Memory Exception occured", CURLE_OUT_OF_MEMORY);
      if (ClientCertificateDemanded(result)) {
        if (SelectClientCertificate()) continue;
        return Fail(kNoClientCertificate, kClientAuthCertNeeded);
      }
      if (!resent_fresh && KeptConnectionBroke(request_.get(), result)) {
        resent_fresh = true;
        if (PrepareFreshResend(started) == CURLE_OK) continue;
      }
      if (UntrustedAuthority(result)) return Fail(kInvalidAuthority, kInvalidCa);
      return Fail(kCannotPerform, result);
    }
    // Every attempt was refused although a certificate was presented.
    return false;
  } catch (const std::bad_alloc&) {
    return Fail("Memory Exception occured", CURLE_OUT_OF_MEMORY);
  }
}

CURLcode CSslConnection::Perform() {
  body_.clear();
  bodyOutOfMemory_ = false;
  certificateDemanded_ = false;
  DemandWatch watch(&certificateDemanded_);
  return curl_easy_perform(request_.get());
}

// A kept connection died under the request (the server had closed it while it waited):
// the request goes once more on a new connection, within the time the broken attempt
// had left, so that the whole exchange keeps to the time limit.
CURLcode CSslConnection::PrepareFreshResend(std::chrono::steady_clock::time_point started) {
  const auto spent = std::chrono::steady_clock::now() - started;
  const auto left = std::chrono::seconds(timeLimitSeconds_) - spent;
  const long left_ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
  if (left_ms <= 0) return CURLE_OPERATION_TIMEDOUT;
  CURLcode code = curl_easy_setopt(request_.get(), CURLOPT_FRESH_CONNECT, 1L);
  if (code == CURLE_OK) code = curl_easy_setopt(request_.get(), CURLOPT_TIMEOUT_MS, left_ms);
  return code;
}

// The server asked for a certificate and then broke the exchange off: a refused or
// missing client certificate. Failures of our own (verification, time) are not that.
bool CSslConnection::ClientCertificateDemanded(CURLcode result) const {
  if (!certificateDemanded_) return false;
  switch (result) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      return true;
    default:
      return false;
  }
}

// The server's chain does not lead to a trusted authority (as opposed to a certificate
// that is expired or names another host).
bool CSslConnection::UntrustedAuthority(CURLcode result) const {
  if (result != CURLE_PEER_FAILED_VERIFICATION) return false;
  long verify_result = X509_V_OK;
  if (curl_easy_getinfo(request_.get(), CURLINFO_SSL_VERIFYRESULT, &verify_result) != CURLE_OK) {
    return false;
  }
  switch (verify_result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_CERT_UNTRUSTED:
      return true;
    default:
      return false;
  }
}

bool CSslConnection::SelectClientCertificate() {
  const bool known_kind = storeKind_ >= 0 && storeKind_ < static_cast<int>(std::size(kStoreNames));
  const std::string name = known_kind ? kStoreNames[storeKind_] : "";
  int open_error = 0;
  std::optional<ClientCertStore> store = ClientCertStore::Open(clientCertDir_, name, &open_error);
  if (!store) {
    Fail("Cannot open system store " + name, static_cast<uint32_t>(open_error));
    CloseHandles();
    return false;
  }
  std::optional<ClientCertificate> certificate = store->FindByIssuerUnit(issuerUnit_);
  if (!certificate) {
    Fail("Cannot find the required certificate", 0);
    CloseHandles();
    return false;
  }
  CURLcode code = AttachCertificate(certificate->cert_pem, certificate->key_pem);
  OPENSSL_cleanse(certificate->key_pem.data(), certificate->key_pem.size());
  if (code != CURLE_OK) {
    Fail("Cannot set certificate context", code);
    CloseHandles();
    return false;
  }
  return true;
}

CURLcode CSslConnection::AttachCertificate(const std::string& cert_pem, const std::string& key_pem) {
  if (cert_pem.empty() || key_pem.empty()) return CURLE_SSL_CERTPROBLEM;
  curl_blob cert{const_cast<char*>(cert_pem.data()), cert_pem.size(), CURL_BLOB_COPY};
  curl_blob key{const_cast<char*>(key_pem.data()), key_pem.size(), CURL_BLOB_COPY};
  // Each certificate attempt has a connection of its own, made for it and closed after
  // it: the server's demand comes in a full handshake, and a connection that carries a
  // certificate is never handed to a later request. Like every attempt but a resend, it
  // has the whole time limit.
  CURLcode code = curl_easy_setopt(request_.get(), CURLOPT_FRESH_CONNECT, 1L);
  if (code == CURLE_OK) code = curl_easy_setopt(request_.get(), CURLOPT_FORBID_REUSE, 1L);
  if (code == CURLE_OK) {
    code = curl_easy_setopt(request_.get(), CURLOPT_TIMEOUT, static_cast<long>(timeLimitSeconds_));
  }
  if (code == CURLE_OK) code = curl_easy_setopt(request_.get(), CURLOPT_SSLCERT_BLOB, &cert);
  if (code == CURLE_OK) code = curl_easy_setopt(request_.get(), CURLOPT_SSLCERTTYPE, "PEM");
  if (code == CURLE_OK) code = curl_easy_setopt(request_.get(), CURLOPT_SSLKEY_BLOB, &key);
  if (code == CURLE_OK) code = curl_easy_setopt(request_.get(), CURLOPT_SSLKEYTYPE, "PEM");
  return code;
}

std::string CSslConnection::ReadResponse() {
  if (!request_) return "";
  return std::exchange(body_, std::string());
}

void CSslConnection::CloseHandles() {
  request_.Release();
  body_.clear();
}

bool CSslConnection::Fail(const std::string& text, uint32_t code) {
  lastErrorText_ = text;
  lastErrorCode_ = code;
  return false;
}

size_t CSslConnection::CollectBody(char* data, size_t size, size_t count, void* self) {
  auto* connection = static_cast<CSslConnection*>(self);
  try {
    connection->body_.append(data, size * count);
    return size * count;
  } catch (const std::bad_alloc&) {
    connection->bodyOutOfMemory_ = true;
    return 0;  // ends the transfer with a write error
  }
}

}  // namespace ludora

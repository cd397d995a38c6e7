// TransferHttps on libcurl's easy interface with OpenSSL, on a handle lent by the pool of
// kept connections. One Exchange object holds what one call needs: the parsed URL, the
// lent handle, the body going out and the answer coming in.
//
// A POST body goes out through a read callback, not CURLOPT_POSTFIELDS: when a reused
// connection dies before any answer byte, libcurl quietly sends the request again on a
// fresh one, and only a body that it must rewind (or read again) through us lets a
// request that may not go twice refuse that.
#include "wechat/https_transfer.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "wechat/client_cert_store.h"
#include "wechat/curl_global.h"
#include "wechat/curl_handle_pool.h"

namespace ludora {
namespace {

struct CurlUrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlCleanup>;

struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

struct CurlSlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistFree>;

// One part of url, or nullopt when it has none.
std::optional<std::string> UrlPart(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
  const CurlText owned(text);
  return std::string(owned.get());
}

// text parsed by libcurl, and the origin ("https://host:port") its connections lead to;
// nullptr for anything but an https URL naming a host and no user. Dot segments stay
// in the path, as written.
CurlUrl ParseHttpsUrl(const std::string& text, std::string* origin) {
  CurlUrl url(curl_url());
  if (!url) throw std::bad_alloc();
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
    return nullptr;
  }
  const std::optional<std::string> scheme = UrlPart(url.get(), CURLUPART_SCHEME);
  const std::optional<std::string> host = UrlPart(url.get(), CURLUPART_HOST);
  const std::optional<std::string> port = UrlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (scheme != "https" || !host || host->empty() || !port ||
      UrlPart(url.get(), CURLUPART_USER) || UrlPart(url.get(), CURLUPART_PASSWORD)) {
    return nullptr;
  }
  *origin = "https://" + *host + ":" + *port;
  return url;
}

// Which idle handle a transfer takes: one whose connections lead to the same origin and
// that served transfers presenting the same client certificate, if any. libcurl would
// not reuse a connection made with another certificate file either, but a handle holding
// only such connections would make a transfer open a new one beside them.
std::string PoolKey(const std::string& origin, const HttpsRequest& request) {
  if (request.client_cert_files) {
    // No path holds a zero byte, so no two pairs of files share a key.
    const ClientCertFiles& files = *request.client_cert_files;
    return origin + '\0' + files.cert_file + '\0' + files.key_file;
  }
  const std::optional<ClientCertChoice>& cert = request.client_cert;
  return cert ? origin + " " + cert->store + " " + cert->issuer_unit : origin;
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

// The request body as libcurl reads it, and whether the server may have the request.
struct Upload {
  std::string_view body;
  bool resendable = false;
  std::size_t offset = 0;   // the next byte libcurl gets
  bool handed_out = false;  // a body byte went to libcurl, or a request without one was sent
};

size_t ReadBody(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  const std::size_t length = std::min(size * count, upload->body.size() - upload->offset);
  std::memcpy(buffer, upload->body.data() + upload->offset, length);
  upload->offset += length;
  upload->handed_out = upload->handed_out || length > 0;
  return length;
}

// libcurl rewinds the body to send the request again, after a kept connection died
// under it. A request that may not go twice has then perhaps arrived once already.
int RewindBody(void* user, curl_off_t offset, int origin) {
  auto* upload = static_cast<Upload*>(user);
  if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_FAIL;
  if (upload->handed_out && !upload->resendable) return CURL_SEEKFUNC_FAIL;
  upload->offset = 0;
  return CURL_SEEKFUNC_OK;
}

// Runs before every sending of the request, libcurl's own resends included. A resend
// that found nothing to rewind (no body byte had been read) would read on from where
// the last one stopped; this puts a resendable body back at its start and stops a
// request that may not go twice once the server may have it.
int BeforeSending(void* user, char*, char*, int, int) {
  auto* upload = static_cast<Upload*>(user);
  if (upload->resendable) {
    upload->offset = 0;
    return CURL_PREREQFUNC_OK;
  }
  if (upload->handed_out) return CURL_PREREQFUNC_ABORT;
  // Without a body, the request line and headers are the whole request.
  if (upload->body.empty()) upload->handed_out = true;
  return CURL_PREREQFUNC_OK;
}

class Exchange {
 public:
  Exchange(const HttpsRequest& request, const TlsConfig& tls)
      : request_(request),
        tls_(tls),
        upload_{request.method == HttpsMethod::kPost ? std::string_view(request.body)
                                                     : std::string_view(),
                request.resend == Resend::kOnceOnFreshConnection, 0, false} {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  HttpsAnswer Run();

 private:
  CURLcode Configure();
  CURLcode Perform();
  bool ClientCertificateDemanded(CURLcode result) const;
  bool UntrustedAuthority(CURLcode result) const;
  bool AttachClientCertificate();
  CURLcode PrepareFreshResend(std::chrono::steady_clock::time_point started);
  HttpsAnswer Answered();
  HttpsAnswer Failed(const char* failure, uint32_t failure_code, CURLcode result);

  static size_t CollectBody(char* data, size_t size, size_t count, void* self);

  const HttpsRequest& request_;
  const TlsConfig& tls_;
  // Declared before the lease, so that libcurl lets go of them before they are freed.
  CurlUrl url_;
  CurlSlist headers_;
  Upload upload_;
  CurlHandlePool::Lease handle_;

  std::string body_;  // the answer of the last attempt
  bool body_out_of_memory_ = false;
  bool certificate_demanded_ = false;  // the server asked for a client certificate
};

HttpsAnswer Exchange::Run() {
  const CURLcode global = CurlGlobalState();
  if (global != CURLE_OK) return Failed(kCannotOpenInternet, global, global);
  std::string origin;
  url_ = ParseHttpsUrl(request_.url, &origin);
  if (!url_) return Failed(kCannotConnect, CURLE_URL_MALFORMAT, CURLE_URL_MALFORMAT);
  handle_ = KeptWechatHandles().Take(PoolKey(origin, request_));
  if (!handle_) return Failed(kCannotOpenInternet, CURLE_FAILED_INIT, CURLE_FAILED_INIT);
  const CURLcode configured = Configure();
  if (configured != CURLE_OK) return Failed(kCannotPerform, configured, configured);

  bool resent_fresh = false;
  CURLcode result = CURLE_OK;
  for (int attempt = 0; attempt < kMaxSendAttempts; ++attempt) {
    const auto started = std::chrono::steady_clock::now();
    result = Perform();
    if (result == CURLE_OK) return Answered();
    if (body_out_of_memory_) {
      return Failed(kMemoryException, CURLE_OUT_OF_MEMORY, CURLE_OUT_OF_MEMORY);
    }
    if (!request_.client_cert_files && ClientCertificateDemanded(result)) {
      if (AttachClientCertificate()) continue;
      return Failed(kNoClientCertificate, kClientAuthCertNeeded, result);
    }
    if (!resent_fresh && upload_.resendable && KeptConnectionBroke(handle_.get(), result)) {
      resent_fresh = true;
      if (PrepareFreshResend(started) == CURLE_OK) continue;
    }
    if (UntrustedAuthority(result)) return Failed(kInvalidAuthority, kInvalidCa, result);
    return Failed(kCannotPerform, result, result);
  }
  // Every attempt was refused although a certificate was presented.
  return Failed("", 0, result);
}

CURLcode Exchange::Configure() {
  CURL* handle = handle_.get();
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(handle, option, value);
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // CURLOPT_CAINFO names the extra anchors; the library's CA folder (the system store)
  // stays in force beside them. libcurl reuses a kept connection only under the same.
  if (!tls_.ca_file.empty()) set(CURLOPT_CAINFO, tls_.ca_file.c_str());
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_TIMEOUT, static_cast<long>(request_.timeout_s));
  set(CURLOPT_CURLU, url_.get());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_NOPROXY, NoProxyList().c_str());
  // A kept connection is the one saving; a new connection is always a full handshake,
  // since a resumed session would skip a server's certificate demand.
  set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
  set(CURLOPT_SSL_CTX_FUNCTION, WatchForCertificateDemand);
  set(CURLOPT_WRITEFUNCTION, CollectBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(this));
  set(CURLOPT_PREREQFUNCTION, BeforeSending);
  set(CURLOPT_PREREQDATA, static_cast<void*>(&upload_));
  if (request_.client_cert_files) {
    // libcurl reads the files for each new connection and keeps a connection for later
    // transfers only under the same certificate file.
    set(CURLOPT_SSLCERT, request_.client_cert_files->cert_file.c_str());
    set(CURLOPT_SSLCERTTYPE, "PEM");
    set(CURLOPT_SSLKEY, request_.client_cert_files->key_file.c_str());
    set(CURLOPT_SSLKEYTYPE, "PEM");
  }

  std::vector<std::string> lines = request_.headers;
  if (request_.method == HttpsMethod::kPost) {
    // A request never waits for a "100 Continue" that a server may never send.
    lines.push_back("Expect:");
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(upload_.body.size()));
    set(CURLOPT_READFUNCTION, ReadBody);
    set(CURLOPT_READDATA, static_cast<void*>(&upload_));
    set(CURLOPT_SEEKFUNCTION, RewindBody);
    set(CURLOPT_SEEKDATA, static_cast<void*>(&upload_));
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  for (const std::string& line : lines) {
    // Appending to a list returns its head: only the first line starts a new one.
    curl_slist* head = curl_slist_append(headers_.get(), line.c_str());
    if (head == nullptr) throw std::bad_alloc();
    if (!headers_) headers_.reset(head);
  }
  if (headers_) set(CURLOPT_HTTPHEADER, headers_.get());
  return code;
}

CURLcode Exchange::Perform() {
  body_.clear();
  body_out_of_memory_ = false;
  certificate_demanded_ = false;
  DemandWatch watch(&certificate_demanded_);
  return curl_easy_perform(handle_.get());
}

// The server asked for a certificate and then broke the exchange off: a refused or
// missing client certificate. Failures of our own (verification, time) are not that.
bool Exchange::ClientCertificateDemanded(CURLcode result) const {
  if (!certificate_demanded_) return false;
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
bool Exchange::UntrustedAuthority(CURLcode result) const {
  if (result != CURLE_PEER_FAILED_VERIFICATION) return false;
  long verify_result = X509_V_OK;
  if (curl_easy_getinfo(handle_.get(), CURLINFO_SSL_VERIFYRESULT, &verify_result) != CURLE_OK) {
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

// Finds the certificate the request names and sets it on the handle for the next
// attempt; false when there is none to present.
bool Exchange::AttachClientCertificate() {
  if (!request_.client_cert) return false;
  int open_error = 0;
  const std::optional<ClientCertStore> store =
      ClientCertStore::Open(tls_.client_cert_dir, request_.client_cert->store, &open_error);
  if (!store) return false;
  std::optional<ClientCertificate> certificate =
      store->FindByIssuerUnit(request_.client_cert->issuer_unit);
  if (!certificate || certificate->cert_pem.empty() || certificate->key_pem.empty()) {
    return false;
  }
  curl_blob cert{certificate->cert_pem.data(), certificate->cert_pem.size(), CURL_BLOB_COPY};
  curl_blob key{certificate->key_pem.data(), certificate->key_pem.size(), CURL_BLOB_COPY};
  // Each certificate attempt has a connection of its own, made for it and closed after
  // it: the server's demand comes in a full handshake, and a connection that carries a
  // certificate is never handed to a later request. Like every attempt but a resend, it
  // has the whole time limit.
  CURLcode code = curl_easy_setopt(handle_.get(), CURLOPT_FRESH_CONNECT, 1L);
  if (code == CURLE_OK) code = curl_easy_setopt(handle_.get(), CURLOPT_FORBID_REUSE, 1L);
  if (code == CURLE_OK) {
    code = curl_easy_setopt(handle_.get(), CURLOPT_TIMEOUT, static_cast<long>(request_.timeout_s));
  }
  if (code == CURLE_OK) code = curl_easy_setopt(handle_.get(), CURLOPT_SSLCERT_BLOB, &cert);
  if (code == CURLE_OK) code = curl_easy_setopt(handle_.get(), CURLOPT_SSLCERTTYPE, "PEM");
  if (code == CURLE_OK) code = curl_easy_setopt(handle_.get(), CURLOPT_SSLKEY_BLOB, &key);
  if (code == CURLE_OK) code = curl_easy_setopt(handle_.get(), CURLOPT_SSLKEYTYPE, "PEM");
  OPENSSL_cleanse(certificate->key_pem.data(), certificate->key_pem.size());
  return code == CURLE_OK;
}

// A kept connection died under the request (the server had closed it while it waited):
// the request goes once more on a new connection, within the time the broken attempt
// had left, so that the whole exchange keeps to the time limit.
CURLcode Exchange::PrepareFreshResend(std::chrono::steady_clock::time_point started) {
  const auto spent = std::chrono::steady_clock::now() - started;
  const auto left = std::chrono::seconds(request_.timeout_s) - spent;
  const long left_ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
  if (left_ms <= 0) return CURLE_OPERATION_TIMEDOUT;
  upload_.offset = 0;
  CURLcode code = curl_easy_setopt(handle_.get(), CURLOPT_FRESH_CONNECT, 1L);
  if (code == CURLE_OK) code = curl_easy_setopt(handle_.get(), CURLOPT_TIMEOUT_MS, left_ms);
  return code;
}

HttpsAnswer Exchange::Answered() {
  HttpsAnswer answer;
  curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  // The fields of the last answer only: not those of a "100 Continue" before it.
  curl_header* previous = nullptr;
  while (curl_header* field = curl_easy_nextheader(handle_.get(), CURLH_HEADER, -1, previous)) {
    answer.headers.push_back({field->name, field->value});
    previous = field;
  }
  answer.body = std::exchange(body_, std::string());
  return answer;
}

HttpsAnswer Exchange::Failed(const char* failure, uint32_t failure_code, CURLcode result) {
  HttpsAnswer answer;
  answer.result = result;
  answer.failure = failure;
  answer.failure_code = failure_code;
  body_.clear();
  return answer;
}

size_t Exchange::CollectBody(char* data, size_t size, size_t count, void* self) {
  auto* exchange = static_cast<Exchange*>(self);
  try {
    exchange->body_.append(data, size * count);
    return size * count;
  } catch (const std::bad_alloc&) {
    exchange->body_out_of_memory_ = true;
    return 0;  // ends the transfer with a write error
  }
}

}  // namespace

std::string PercentEncoded(std::string_view value) {
  const CurlText encoded(curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size())));
  if (!encoded) throw std::bad_alloc();
  return encoded.get();
}

HttpsAnswer TransferHttps(const HttpsRequest& request, const TlsConfig& tls) {
  try {
    Exchange exchange(request, tls);
    return exchange.Run();
  } catch (const std::bad_alloc&) {
    HttpsAnswer answer;
    answer.result = CURLE_OUT_OF_MEMORY;
    answer.failure = kMemoryException;
    answer.failure_code = CURLE_OUT_OF_MEMORY;
    return answer;
  }
}

}  // namespace ludora

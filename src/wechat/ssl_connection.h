// CSslConnection: a small blocking HTTPS client. One instance performs one request to
// one web server and hands back the whole answer body, whatever its HTTP status.
//
//   CSslConnection connection;
//   connection.SetHost("api.example.com");  connection.SetPath("/a?b=c");  ...
//   connection.OpenRequest("GET");
//   connection.SendRequest();
//   std::string body = connection.ReadResponse();   // "" when either step failed
//
// The server's certificate and its host name are verified against the system's trust
// store plus an optional CA file. When the server demands a client certificate, the
// first certificate of the chosen store whose issuer carries the configured
// organizational unit is presented. Every transfer has a time limit, redirections are
// returned rather than followed, and loopback hosts never go through a proxy.
//
// Connections are kept: the request goes on a live connection to the same server left by
// an earlier instance (of any thread) when there is one, and its own connection is kept
// for later ones. A kept connection found broken is replaced by a fresh one, once, for
// the same request; an attempt that presents a client certificate always has a fresh
// connection of its own, closed afterwards.
//
// An instance is used by one thread; while a request is open it holds an easy handle of
// the process-wide pool (curl_global.h), which it gives back in CloseHandles. libcurl's
// global state must be initialised (OpenRequest makes sure of it).
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "wechat/curl_handle_pool.h"

namespace ludora {

class CSslConnection final {
 public:
  // The client-certificate stores, by the index SetStoreKind takes.
  static constexpr const char* kStoreNames[] = {"MY", "CA", "ROOT", "SPC"};
  // lastErrorCode values of the two certificate failures; other failures carry the
  // libcurl result code (or errno, for a store that cannot be opened).
  static constexpr uint32_t kClientAuthCertNeeded = 12044;
  static constexpr uint32_t kInvalidCa = 12045;
  // The attempts SendRequest makes while the server keeps demanding a certificate.
  static constexpr int kMaxSendAttempts = 20;

  CSslConnection();
  ~CSslConnection();  // releases everything held (CloseHandles)
  CSslConnection(const CSslConnection&) = delete;
  CSslConnection& operator=(const CSslConnection&) = delete;

  // Configuration, before OpenRequest.
  void SetUserAgent(const std::string& agent) { userAgent_ = agent; }
  void SetStoreKind(int kind) { storeKind_ = kind; }  // index into kStoreNames
  void SetPath(const std::string& path) { path_ = path; }  // path and query, sent unchanged
  void SetIssuerUnit(const std::string& unit) { issuerUnit_ = unit; }
  void SetHostPort(uint16_t port) { hostPort_ = port; }  // 443 by default
  void SetHost(const std::string& host) { host_ = host; }
  void SetRequestNumber(int number) { requestNumber_ = number; }
  // Extra trust anchors (PEM) beside the system store; "" for the system store only.
  void SetCaFile(const std::string& path) { caFile_ = path; }
  // The folder of the stores MY.pem, CA.pem, ROOT.pem and SPC.pem; "" for none.
  void SetClientCertDir(const std::string& folder) { clientCertDir_ = folder; }
  // The most a transfer may take, connection included, in seconds (15 by default); a
  // resend on a fresh connection shares the time of the attempt it replaces.
  void SetTimeLimit(int seconds) { timeLimitSeconds_ = seconds; }

  // Prepares a request with method verb ("GET"; others go out without a body). True when
  // it is ready to send; a successful open adds 1 to the request number. On failure
  // lastErrorText is "Cannot open internet", "Cannot connect to internet" (no usable
  // host), "Cannot perform http request" or "Memory Exception occured".
  bool OpenRequest(const std::string& verb);

  // Performs the request: true when the whole answer arrived, whatever its HTTP status.
  // A demand for a client certificate is met from the store and the request tried again,
  // within kMaxSendAttempts attempts in all; false after the last one. A kept connection
  // that broke is replaced once by a fresh one, within the time limit. On failure the
  // answer is dropped and lastErrorText tells why:
  //   no certificate could be selected: "Cannot perform http request, client
  //     authentication needed but couldnt detect required client certificate" (12044);
  //   the server's certificate comes from an untrusted authority: "Cannot perform http
  //     request, client authentication needed, invalid client certificate is used" (12045);
  //   anything else (no request open, network, time limit, expired certificate, wrong host
  //     name): "Cannot perform http request", with the libcurl code.
  bool SendRequest();

  // The answer body of a successful SendRequest, bytes as received; "" when there is none.
  // The body is handed over once: a second call returns "".
  std::string ReadResponse();

  // Releases the transfer, the answer and any selected certificate, and gives the handle
  // (with the connection it keeps) back to the pool. Safe to call twice.
  void CloseHandles();

  const std::string& lastErrorText() const { return lastErrorText_; }
  uint32_t lastErrorCode() const { return lastErrorCode_; }
  int requestNumber() const { return requestNumber_; }

 private:
  CURLcode ConfigureTransfer(const std::string& verb);
  CURLcode SetTransferOptions(const std::string& url);
  CURLcode AttachCertificate(const std::string& cert_pem, const std::string& key_pem);
  CURLcode Perform();
  CURLcode PrepareFreshResend(std::chrono::steady_clock::time_point started);
  bool ClientCertificateDemanded(CURLcode result) const;
  bool UntrustedAuthority(CURLcode result) const;
  bool SelectClientCertificate();
  bool Fail(const std::string& text, uint32_t code);

  static size_t CollectBody(char* data, size_t size, size_t count, void* self);

  CurlHandlePool::Lease request_;  // the transfer, on a handle lent by the pool
  std::string host_;
  std::string path_;
  uint16_t hostPort_ = 443;
  int storeKind_ = 0;
  std::string userAgent_;
  std::string issuerUnit_;
  std::string caFile_;
  std::string clientCertDir_;
  int timeLimitSeconds_ = 15;
  std::string lastErrorText_;
  uint32_t lastErrorCode_ = 0;
  int requestNumber_ = 0;

  std::string body_;           // the answer of the last attempt
  bool bodyOutOfMemory_ = false;
  bool certificateDemanded_ = false;  // the server asked for a client certificate
};

}  // namespace ludora

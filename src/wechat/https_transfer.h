// One HTTPS exchange with a web service of WeChat. The login's code-to-session call and
// every WeChat Pay call go through TransferHttps, which decides how a request travels:
//
// - on a connection kept from an earlier transfer (of any thread) to the same origin when
//   a live one is there, else on a new one that is kept for later transfers; a new
//   connection is always a full handshake, never a resumed session;
// - with the server's certificate and host name verified against the system's trust
//   store plus tls.ca_file, whatever connection it goes on; redirections are returned,
//   not followed; loopback hosts never go through a proxy;
// - within the request's time limit;
// - with a client certificate when the server demands one and the request names where
//   to find it: each attempt that presents one has a fresh connection of its own,
//   closed after it, so that the demand comes in a full handshake every time;
// - or with the client certificate of two given PEM files on every connection it uses,
//   asked for or not; such connections are kept too, but only for requests that present
//   the very same files, so a request without a certificate never goes on a connection
//   made with one, nor the other way round;
// - sent once more on a fresh connection when the kept connection it went on turns out
//   dead, but only when the request says that asking twice is harmless.
//
//   HttpsRequest request;
//   request.method = HttpsMethod::kPost;
//   request.url = pay.api_base + "/pay/orderquery";
//   request.body = xml;
//   request.resend = Resend::kOnceOnFreshConnection;
//   request.timeout_s = pay.timeout_s;
//   const HttpsAnswer answer = TransferHttps(request, tls);
//   if (answer.result == CURLE_OK) { ... answer.status, answer.body ... }
//
// Nothing is logged here: a URL may carry a secret, so each caller reports a failure in
// its own words. Ownership: the request and the answer are the caller's; the transfer
// keeps nothing of either, and its connections belong to the process-wide pool
// (curl_global.h). Thread-safety: any number of threads may call TransferHttps at once.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "wechat/client_cert_files.h"

namespace ludora {

enum class HttpsMethod { kGet, kPost };

// What may happen to a request whose kept connection turns out to be dead.
enum class Resend {
  // The request may already have been acted on (a unified order): once the server may
  // have it (any byte of its body, or a request without a body, went out), it is never
  // sent again: a broken connection fails the transfer, and so does a demand for a
  // client certificate that came after it went out (as it does over TLS 1.3).
  kNever,
  // Asking again is harmless (a login, an order query, a close, a refund with the same
  // refund number): the request is sent once more, on a fresh connection, within what
  // is left of its time limit.
  kOnceOnFreshConnection,
};

// Where the client certificate comes from when the server demands one: the store
// NAME.pem in tls.client_cert_dir ("MY", "CA", "ROOT" or "SPC"), and in it the first
// certificate, in the file's order, whose issuer carries the organizational unit
// issuer_unit, with its private key.
struct ClientCertChoice {
  std::string store;
  std::string issuer_unit;

  bool operator==(const ClientCertChoice&) const = default;
};

struct HttpsRequest {
  HttpsMethod method = HttpsMethod::kGet;
  // "https://host[:port]/path?query", sent as written: the path is not normalised and
  // nothing is encoded, so values in the query must already be percent-encoded.
  std::string url;
  // Header lines ("Name: value") sent besides libcurl's own; a line "Name:" removes
  // libcurl's header of that name. A POST never announces "Expect: 100-continue".
  std::vector<std::string> headers;
  std::string body;  // sent whole with kPost; ignored with kGet
  std::optional<ClientCertChoice> client_cert;  // nullopt: none is ever presented
  // Presented on every connection when set, in place of client_cert, which is then not
  // used: a demand the server makes after refusing these files is not answered with
  // another certificate.
  std::optional<ClientCertFiles> client_cert_files;
  Resend resend = Resend::kNever;
  // The most one attempt may take, connection included, in seconds. A resend shares the
  // time of the attempt it replaces; an attempt with a client certificate has its own.
  int timeout_s = 15;
};

struct HttpsHeader {
  std::string name;   // as the server wrote it
  std::string value;  // without surrounding blanks
};

// The lastErrorCode-style codes of the two certificate failures.
constexpr uint32_t kClientAuthCertNeeded = 12044;
constexpr uint32_t kInvalidCa = 12045;
// Attempts made in all while the server keeps demanding a client certificate.
constexpr int kMaxSendAttempts = 20;

// The failure texts, in the words the error log has always used.
inline constexpr const char* kCannotOpenInternet = "Cannot open internet";
inline constexpr const char* kCannotConnect = "Cannot connect to internet";
inline constexpr const char* kCannotPerform = "Cannot perform http request";
inline constexpr const char* kMemoryException = "Memory Exception occured";
inline constexpr const char* kNoClientCertificate =
    "Cannot perform http request, client authentication needed but couldnt detect required "
    "client certificate";
inline constexpr const char* kInvalidAuthority =
    "Cannot perform http request, client authentication needed, invalid client certificate "
    "is used";

struct HttpsAnswer {
  // CURLE_OK when the whole answer arrived, whatever its HTTP status. Otherwise libcurl's
  // code of the step that failed (of the last attempt, when one was made), and failure
  // and failure_code say which step that was:
  //   kCannotOpenInternet: libcurl could not be set up (its code) or gave no handle;
  //   kCannotConnect: the URL is not an https URL naming a host without a user part;
  //   kCannotPerform: the transfer could not be set up, or it failed (nothing listening,
  //     time limit, a server certificate that is expired or names another host, ...);
  //   kNoClientCertificate (kClientAuthCertNeeded): the server demanded a certificate
  //     and the request names none, or its store holds no fitting one;
  //   kInvalidAuthority (kInvalidCa): the server's certificate does not lead to a
  //     trusted authority;
  //   kMemoryException: memory ran out;
  //   "" (0): the server refused the certificate presented in every one of the
  //     kMaxSendAttempts attempts.
  CURLcode result = CURLE_OK;
  std::string failure;
  uint32_t failure_code = 0;  // libcurl's code, or kClientAuthCertNeeded, kInvalidCa

  long status = 0;                   // the answer's HTTP status; 0 without an answer
  std::vector<HttpsHeader> headers;  // the answer's header fields in order; none on failure
  std::string body;                  // bytes as received; "" on failure
};

// Performs request with the trust anchors and client certificates of tls. Never throws.
HttpsAnswer TransferHttps(const HttpsRequest& request, const TlsConfig& tls);

// value percent-encoded for a URL's query or path: every byte but letters, digits and
// "-._~", so that a "#", "&", "/", "+" or "%" in it reaches the server as a byte of the
// value instead of ending the query, the value or the path's segment. Throws
// std::bad_alloc when libcurl finds no memory.
std::string PercentEncoded(std::string_view value);

}  // namespace ludora

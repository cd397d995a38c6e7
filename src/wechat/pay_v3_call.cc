// A v3 call. An answer is believed only under WeChat Pay's signature: a forged "SUCCESS"
// would mark a trade paid, closed or refunded that is none of these. A refusal may come
// unsigned (WeChat Pay does not sign all of them); it is read only for its code, over a
// connection whose certificate and host name were verified.
#include "wechat/pay_v3_call.h"

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <strings.h>

#include "log/failure_log.h"
#include "metrics/process_metrics.h"
#include "wechat/pay_random.h"

namespace ludora {
namespace {

// Signs a request, sends it and turns what comes back into a V3Answer. Send builds the
// Authorization header and runs the transfer, Read sorts the answer by status and body, and
// Counted records the outcome and the time taken. CallPayV3 puts the signature check between Read
// and Counted, with one more try after a certificate refresh; CallPayV3Unchecked leaves it out and
// hands the signature headers to its caller.
constexpr const char* kScheme = "WECHATPAY2-SHA256-RSA2048";

// Header names are compared without regard to case, as HTTP requires. The first match wins when a
// header is repeated, and a missing one gives "", which V3SignatureProblem treats as unsigned when
// it is one of its four.
std::string HeaderOf(const HttpsAnswer& answer, const char* name) {
  for (const HttpsHeader& header : answer.headers) {
    if (strcasecmp(header.name.c_str(), name) == 0) return header.value;
  }
  return "";
}

// The initialisers follow the field order of V3Signed. All four are strings, so a swapped pair
// would still compile but break the signature check.
V3Signed SignedBy(const HttpsAnswer& answer) {
  return V3Signed{HeaderOf(answer, "Wechatpay-Serial"), HeaderOf(answer, "Wechatpay-Timestamp"),
                  HeaderOf(answer, "Wechatpay-Nonce"), HeaderOf(answer, "Wechatpay-Signature")};
}

// WeChat Pay's id of the request, for an operator who asks WeChat Pay about it.
std::string RequestIdNote(const HttpsAnswer& answer) {
  const std::string id = HeaderOf(answer, "Request-ID");
  return id.empty() ? "" : " (Request-ID " + id + ")";
}

// An answer that arrived but failed the check in CallPayV3 is kNone by now, so it counts as
// kUnreachable like a failed transfer.
WechatMetrics::Result MetricResult(const V3Answer& answer) {
  switch (answer.kind) {
    case V3Answer::kAnswered: return WechatMetrics::kOk;
    case V3Answer::kRefused: return WechatMetrics::kRefused;
    case V3Answer::kNone: break;
  }
  return WechatMetrics::kUnreachable;
}

// The answer as the call reads it, its signature aside.
V3Answer Read(const HttpsAnswer& transfer, const V3Request& request) {
  V3Answer answer;
  answer.transfer = transfer.result;
  answer.status = transfer.status;
  if (transfer.result != CURLE_OK) {
    answer.problem = "no answer (curl " + std::to_string(static_cast<int>(transfer.result)) + ")";
    return answer;
  }
  answer.body = transfer.body;
  if (transfer.status >= 200 && transfer.status < 300) {
    if (!answer.body.empty() && !nlohmann::json::accept(answer.body)) {
      answer.problem = "the answer to " + request.path + " is no JSON";
      return answer;
    }
    answer.kind = V3Answer::kAnswered;
    return answer;
  }
  // With exceptions turned off, a body that is no JSON parses to a discarded value, which
  // is_object turns down. The contains tests must come before the lookups, as operator[] on a
  // const object needs the key to exist.
  const nlohmann::json error = nlohmann::json::parse(answer.body, nullptr, false);
  if (error.is_object() && error.contains("code") && error["code"].is_string()) {
    answer.kind = V3Answer::kRefused;
    answer.code = error["code"].get<std::string>();
    const std::string message =
        error.contains("message") && error["message"].is_string()
            ? error["message"].get<std::string>()
            : std::string();
    answer.problem = "HTTP " + std::to_string(transfer.status) + " " + answer.code +
                     (message.empty() ? "" : ": " + message) + RequestIdNote(transfer);
    return answer;
  }
  answer.problem = "HTTP " + std::to_string(transfer.status) + RequestIdNote(transfer);
  return answer;
}

// Sends request; the transfer's answer, reported when it failed, and when it started.
HttpsAnswer Send(const PayConfig& pay, const TlsConfig& tls, const PayV3Keys& keys,
                 const V3Request& request) {
  const char* method = request.method == HttpsMethod::kPost ? "POST" : "GET";
  const std::string nonce = MakeNonce();
  const std::string timestamp = std::to_string(static_cast<long long>(std::time(nullptr)));
  // This one copy is both signed and sent, since the signature holds only for these exact bytes. A
  // GET signs an empty body, whatever request.body holds.
  const std::string body = request.method == HttpsMethod::kPost ? request.body : "";
  const std::string authorization =
      nonce.empty() ? "" : V3Authorization(keys, pay.merchant_id, method, request.path, timestamp,
                                           nonce, body);
  // Nothing is sent in this case. The curl code set here makes Read give kNone, as for a transfer
  // that failed.
  if (authorization.empty()) {
    HttpsAnswer failed;
    failed.result = CURLE_FAILED_INIT;
    failed.failure = "no random nonce, or the merchant key cannot sign";
    return failed;
  }
  HttpsRequest https;
  https.method = request.method;
  https.url = pay.api_base + request.path;
  https.body = body;
  https.resend = request.resend;
  https.timeout_s = pay.timeout_s;
  https.headers = {"Authorization: " + authorization, "Accept: application/json",
                   // WeChat Pay turns away a request without a User-Agent.
                   std::string("User-Agent: ludora/") + LUDORA_VERSION};
  if (request.method == HttpsMethod::kPost) {
    https.headers.push_back("Content-Type: application/json");
  }
  HttpsAnswer answer = TransferHttps(https, tls);
  if (answer.result != CURLE_OK) {
    ReportFailure(kWechatFailure, "支付：",
                  request.path + ": curl " + std::to_string(static_cast<int>(answer.result)) + " " +
                      curl_easy_strerror(answer.result));
  } else if (answer.status >= 500 || answer.status < 200) {
    // Statuses from 300 to 499 are not logged here; a refusal such as HTTP 404 reaches the caller
    // through Read's problem text instead.
    ReportFailure(kWechatFailure, "支付：",
                  request.path + ": HTTP " + std::to_string(answer.status) + RequestIdNote(answer));
  }
  return answer;
}

// Counts the call as every WeChat Pay call is counted.
V3Answer Counted(V3Answer answer, std::chrono::steady_clock::time_point started) {
  WechatMetrics& metrics = Metrics().wechat;
  metrics.calls[WechatMetrics::kPay][MetricResult(answer)].Add();
  metrics.seconds[WechatMetrics::kPay].Observe(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  return answer;
}

}  // namespace

std::string V3RequestMessage(std::string_view method, std::string_view path_and_query,
                             std::string_view timestamp, std::string_view nonce,
                             std::string_view body) {
  std::string message;
  // An empty body still gets its newline, so the message of a GET at 1700000000 with nonce abc
  // ends in "1700000000\nabc\n\n".
  for (std::string_view part : {method, path_and_query, timestamp, nonce, body}) {
    message += part;
    message += '\n';
  }
  return message;
}

std::string V3Authorization(const PayV3Keys& keys, std::string_view merchant_id,
                            std::string_view method, std::string_view path_and_query,
                            std::string_view timestamp, std::string_view nonce,
                            std::string_view body) {
  const std::string signature =
      keys.Sign(V3RequestMessage(method, path_and_query, timestamp, nonce, body));
  if (signature.empty()) return "";
  std::string header = kScheme;
  // The nonce and timestamp must be the ones in the signed message. Values go in unescaped, so
  // none may contain a quote.
  header += " mchid=\"" + std::string(merchant_id) + "\",nonce_str=\"" + std::string(nonce) +
            "\",timestamp=\"" + std::string(timestamp) + "\",serial_no=\"" +
            keys.MerchantSerial() + "\",signature=\"" + signature + "\"";
  return header;
}

// body must be the bytes as received; JSON parsed and written again could differ in spacing or key
// order and fail the check.
std::string V3SignedMessage(const V3Signed& headers, std::string_view body) {
  std::string message = headers.timestamp + "\n" + headers.nonce + "\n";
  message += body;
  message += '\n';
  return message;
}

std::string V3SignedTimeProblem(std::string_view timestamp, std::time_t now) {
  // Only plain digits pass, so no sign or space reaches strtoll, and at most 12 of them keep the
  // number far inside its range.
  const bool digits = !timestamp.empty() && timestamp.size() <= 12 &&
                      timestamp.find_first_not_of("0123456789") == std::string_view::npos;
  const std::time_t signed_at =
      digits ? std::strtoll(std::string(timestamp).c_str(), nullptr, 10) : 0;
  // Both ends count. With now at 1700000000 and a window of 300 seconds, 1699999700 and 1700000300
  // pass and 1699999699 does not. The digits test must stay, as an unreadable time leaves
  // signed_at at 0.
  if (digits && signed_at >= now - kV3SignatureWindow && signed_at <= now + kV3SignatureWindow) {
    return "";
  }
  return "signed at " + (digits ? std::string(timestamp) : std::string("an unreadable time")) +
         ", not within 5 minutes of now";
}

std::string V3SignatureProblem(const PayV3Keys& keys, const V3Signed& headers,
                               std::string_view body, std::time_t now, bool* unknown_serial) {
  // Cleared first so that the early returns leave it false: only kUnknownSerial sets it, and a
  // missing header or a stale time sets off no refresh in CallPayV3.
  if (unknown_serial != nullptr) *unknown_serial = false;
  if (headers.signature.empty() || headers.serial.empty() || headers.timestamp.empty() ||
      headers.nonce.empty()) {
    return "unsigned (a Wechatpay-Signature, -Serial, -Timestamp or -Nonce header is missing)";
  }
  const std::string time_problem = V3SignedTimeProblem(headers.timestamp, now);
  if (!time_problem.empty()) return time_problem;
  switch (keys.Verify(headers.serial, V3SignedMessage(headers, body), headers.signature, now)) {
    case V3SignatureCheck::kValid: return "";
    case V3SignatureCheck::kUnknownSerial:
      if (unknown_serial != nullptr) *unknown_serial = true;
      return "signed by a key not known here (Wechatpay-Serial " + headers.serial + ")";
    case V3SignatureCheck::kBad: break;
  }
  return "signed, but the signature does not check out with the key " + headers.serial;
}

// Here kAnswered means only a 2xx with an empty or valid JSON body, not that WeChat Pay sent it.
// signed_by must not be null, and is written even when the transfer failed.
V3Answer CallPayV3Unchecked(const PayConfig& pay, const TlsConfig& tls, const PayV3Keys& keys,
                            const V3Request& request, V3Signed* signed_by) {
  const auto started = std::chrono::steady_clock::now();
  const HttpsAnswer transfer = Send(pay, tls, keys, request);
  *signed_by = SignedBy(transfer);
  return Counted(Read(transfer, request), started);
}

V3Answer CallPayV3(const PayConfig& pay, const TlsConfig& tls, const PayV3Keys& keys,
                   const V3Request& request) {
  const auto started = std::chrono::steady_clock::now();
  const HttpsAnswer transfer = Send(pay, tls, keys, request);
  // Counting waits until after the check below; done here, a forged 2xx would go into the metrics
  // as kOk.
  V3Answer answer = Read(transfer, request);
  const V3Signed headers = SignedBy(transfer);
  // An unsigned refusal is read for its code; anything signed must check out.
  const bool must_check = answer.kind == V3Answer::kAnswered || !headers.signature.empty();
  // A failed transfer keeps its curl problem. An unsigned 404 with a code stays kRefused, while an
  // unsigned 200 goes on to be turned down as kNone.
  if (transfer.result == CURLE_OK && must_check) {
    bool unknown = false;
    std::string problem = V3SignatureProblem(keys, headers, transfer.body, std::time(nullptr),
                                             &unknown);
    if (unknown && keys.WantsPlatformCertificates()) {
      keys.RefreshCertificates(true);
      // The clock is read again because the fetch may have taken time. The unknown flag is not
      // asked for this time, so there is no second refresh.
      problem = V3SignatureProblem(keys, headers, transfer.body, std::time(nullptr));
    }
    if (!problem.empty()) {
      // status and transfer stay as they were, so a rejected answer can still show 200 and
      // CURLE_OK; callers must go by kind.
      answer.kind = V3Answer::kNone;
      answer.body.clear();
      answer.code.clear();
      answer.problem = request.path + ": answer " + problem;
    }
  }
  return Counted(std::move(answer), started);
}

}  // namespace ludora

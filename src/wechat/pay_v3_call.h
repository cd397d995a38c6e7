// One call to WeChat Pay's API v3, and the checks its answer passes before anyone reads
// it. The request is signed in the WECHATPAY2-SHA256-RSA2048 scheme with the merchant's
// private key; the answer is taken only with WeChat Pay's own signature over it, made
// within five minutes of now, by a key it names and Ludora knows. What the calls share
// is here: the Authorization header, the signature check of answers and notifications
// (the same message shape), and the transfer (through TransferHttps, counted in the
// metrics and reported to the error log as every WeChat Pay call is).
//
// Ownership: plain values; the keys are the caller's. Thread-safety: any number of
// threads may call at once.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "wechat/https_transfer.h"
#include "wechat/pay_v3_keys.h"

namespace ludora {

// The message Ludora signs for a request: method, the URL's path and query as sent,
// the time in seconds, the nonce and the body, each followed by "\n".
std::string V3RequestMessage(std::string_view method, std::string_view path_and_query,
                             std::string_view timestamp, std::string_view nonce,
                             std::string_view body);

// The Authorization header's value for that request: "WECHATPAY2-SHA256-RSA2048
// mchid="...",nonce_str="...",timestamp="...",serial_no="...",signature="..."". ""
// when the key cannot sign.
std::string V3Authorization(const PayV3Keys& keys, std::string_view merchant_id,
                            std::string_view method, std::string_view path_and_query,
                            std::string_view timestamp, std::string_view nonce,
                            std::string_view body);

// The signature headers WeChat Pay puts on an answer or a notification.
struct V3Signed {
  std::string serial;     // Wechatpay-Serial: the key that signed
  std::string timestamp;  // Wechatpay-Timestamp: seconds since 1970
  std::string nonce;      // Wechatpay-Nonce
  std::string signature;  // Wechatpay-Signature: base64
};

// How far a signed time may lie from now, either way.
inline constexpr std::time_t kV3SignatureWindow = 5 * 60;

// What WeChat Pay signs: the timestamp, the nonce and the body, each followed by "\n".
std::string V3SignedMessage(const V3Signed& headers, std::string_view body);
// Why a signed time is not believed (no seconds, or not within kV3SignatureWindow of
// now), or "".
std::string V3SignedTimeProblem(std::string_view timestamp, std::time_t now);

// Why a signed body is not believed ("unsigned ...", "signed at ...", "signed by a key
// not known here ...", "signed, but ..."), or "" when it is: the signature checked out with the
// key its serial names, and its time is within kV3SignatureWindow of now. unknown_serial
// is set when no key of that serial is known.
std::string V3SignatureProblem(const PayV3Keys& keys, const V3Signed& headers,
                               std::string_view body, std::time_t now,
                               bool* unknown_serial = nullptr);

// One v3 request.
struct V3Request {
  HttpsMethod method = HttpsMethod::kGet;
  // "/v3/...", with its query already percent-encoded, as signed and sent.
  std::string path;
  std::string body;  // JSON for a POST; "" for a GET
  Resend resend = Resend::kNever;
};

struct V3Answer {
  enum Kind {
    // No answer to go by: the transfer failed, or the answer's signature is missing,
    // wrong, too old or by a key not known, or a success's body is not JSON.
    kNone,
    // An HTTP status of 300 or more with WeChat Pay's error document: code and message
    // say why. Its signature, when it carries one, checked out; WeChat Pay does not sign
    // every refusal, and one without a signature is read only as a refusal.
    kRefused,
    // A 2xx answer, signed by WeChat Pay: body is its JSON ("" for 204 No Content).
    kAnswered,
  };
  Kind kind = kNone;
  CURLcode transfer = CURLE_OK;  // how the transfer ended; CURLE_OK when an answer came
  long status = 0;
  std::string body;
  std::string code;     // kRefused: WeChat Pay's error code, "ORDER_NOT_EXIST"
  std::string problem;  // kNone: why; kRefused: "HTTP 404 ORDER_NOT_EXIST: message"
};

// Sends request to pay.api_base, signed with keys for pay.merchant_id, within
// pay.timeout_s, trusting what tls names, and checks the answer. An answer signed by a
// key not known yet makes keys fetch their platform certificates once (when they fetch
// any), and it is checked again.
V3Answer CallPayV3(const PayConfig& pay, const TlsConfig& tls, const PayV3Keys& keys,
                   const V3Request& request);

// The same without the answer's signature checked, for the one answer whose keys come
// in it (the platform certificates): signed gets its signature headers, and the caller
// checks them (V3SignatureProblem) once it can.
V3Answer CallPayV3Unchecked(const PayConfig& pay, const TlsConfig& tls, const PayV3Keys& keys,
                            const V3Request& request, V3Signed* signed_by);

}  // namespace ludora

// The login exchange: one GET of WeChat's code-to-session service per call (sent once
// more when the kept connection it went on had broken), no answer kept. The URL carries
// the app secret, so it never appears in a log or an error text.
#include "wechat/openid_fetch.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <new>
#include <string_view>

#include "log/failure_log.h"
#include "metrics/process_metrics.h"
#include "wechat/https_transfer.h"

namespace ludora {
namespace {

constexpr const char* kUserAgent =
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)";
// Where the certificate comes from, should the login server ever demand one.
constexpr const char* kCertStore = "CA";
constexpr const char* kIssuerUnit = "3-D Secure Compliance TestFacility";
constexpr std::string_view kOpenidMember = "\"openid\":\"";
constexpr size_t kOpenidWindow = 100;

std::string CodeToSessionUrl(const WechatConfig& wechat, const MiniProgramApp& app,
                             const std::string& code) {
  return wechat.api_base + "/sns/jscode2session?appid=" + PercentEncoded(app.id) +
         "&secret=" + PercentEncoded(app.secret) + "&js_code=" + PercentEncoded(code) +
         "&grant_type=authorization_code";
}

// The answer, or "" after reporting why there is none. The report names the app and the
// failure, never the URL: it carries the secret. Asking again is harmless, so a dead kept
// connection gets the request once more.
std::string Exchange(const WechatConfig& wechat, const TlsConfig& tls, const MiniProgramApp& app,
                     const std::string& code) {
  HttpsRequest request;
  request.method = HttpsMethod::kGet;
  request.url = CodeToSessionUrl(wechat, app, code);
  request.headers = {std::string("User-Agent: ") + kUserAgent};
  request.client_cert = ClientCertChoice{kCertStore, kIssuerUnit};
  request.resend = Resend::kOnceOnFreshConnection;
  request.timeout_s = wechat.timeout_s;
  HttpsAnswer answer = TransferHttps(request, tls);
  if (answer.result != CURLE_OK) {
    ReportFailure(kWechatFailure, "登录：",
                  "app " + app.id + ": " + answer.failure + " (code " +
                      std::to_string(answer.failure_code) + ")");
    return "";
  }
  return std::move(answer.body);
}

// WeChat's own refusal of a login, e.g. {"errcode":40125,"errmsg":"invalid appsecret"}:
// a wrong secret or app id is the operator's to fix. The answer never holds the secret.
void ReportRefusedLogin(const MiniProgramApp& app, std::string_view answer) {
  constexpr size_t kMostShown = 200;
  ReportFailure(kWechatFailure, "登录：",
                "app " + app.id + ": no openid in the answer: " +
                    std::string(answer.substr(0, kMostShown)));
}

}  // namespace

std::string OpenidFromAnswer(std::string_view answer) {
  size_t member = answer.find(kOpenidMember);
  if (member == std::string_view::npos) return "";
  std::string_view window = answer.substr(member + kOpenidMember.size(), kOpenidWindow);
  size_t quote = window.find('"');
  if (quote == std::string_view::npos) return "";
  return std::string(window.substr(0, quote));
}

std::string FetchOpenid(const WechatConfig& wechat, const TlsConfig& tls, const MiniProgramApp& app,
                        const std::string& code) {
  try {
    const auto started = std::chrono::steady_clock::now();
    const std::string answer = Exchange(wechat, tls, app, code);
    std::string openid = OpenidFromAnswer(answer);
    if (openid.empty() && !answer.empty()) ReportRefusedLogin(app, answer);
    WechatMetrics& metrics = Metrics().wechat;
    const WechatMetrics::Result result = !openid.empty()  ? WechatMetrics::kOk
                                         : answer.empty() ? WechatMetrics::kUnreachable
                                                          : WechatMetrics::kRefused;
    metrics.calls[WechatMetrics::kLogin][result].Add();
    metrics.seconds[WechatMetrics::kLogin].Observe(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return openid;
  } catch (const std::bad_alloc&) {
    return "";
  }
}

}  // namespace ludora

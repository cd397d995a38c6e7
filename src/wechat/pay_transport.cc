// WeChat Pay's transport: the XML text goes out through TransferHttps, and every call is
// counted by how WeChat Pay answered and reported when it got no answer or an HTTP error.
#include "wechat/pay_transport.h"

#include <chrono>
#include <optional>

#include "log/failure_log.h"
#include "metrics/process_metrics.h"
#include "wechat/pay_xml.h"

namespace ludora {
namespace {

// The call's result for the metrics: WeChat said yes, said no, or gave no usable answer.
WechatMetrics::Result PayResult(const PayTransfer& transfer, long status) {
  if (transfer.code != CURLE_OK || status != 200) return WechatMetrics::kUnreachable;
  const std::optional<PayFieldMap> fields = ParsePayXml(transfer.answer);
  if (!fields) return WechatMetrics::kUnreachable;
  const auto said = [&fields](const char* key) {
    const auto found = fields->find(key);
    return found == fields->end() ? std::string() : found->second;
  };
  if (said("return_code") != "SUCCESS" || said("result_code") == "FAIL") {
    return WechatMetrics::kRefused;
  }
  return WechatMetrics::kOk;
}

}  // namespace

PayTransfer PostPayXml(const PayConfig& pay, const TlsConfig& tls, std::string_view path,
                       const std::string& xml, Resend resend, PayCertificate certificate) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point started = Clock::now();
  HttpsRequest request;
  request.method = HttpsMethod::kPost;
  request.url = pay.api_base + std::string(path);
  request.body = xml.c_str();  // the body ends at the first zero byte, as it always has
  request.resend = resend;
  request.timeout_s = pay.timeout_s;
  if (certificate == PayCertificate::kMerchant && !pay.client_cert_file.empty()) {
    request.client_cert_files = ClientCertFiles{pay.client_cert_file, pay.client_key_file};
  }
  const HttpsAnswer answer = TransferHttps(request, tls);

  PayTransfer transfer;
  transfer.code = answer.result;
  // A transfer cut short leaves nothing to read: half an answer is no answer.
  if (transfer.code == CURLE_OK) transfer.answer = answer.body.substr(0, answer.body.find('\0'));
  if (transfer.code != CURLE_OK) {
    ReportFailure(kWechatFailure, "支付：",
                  std::string(path) + ": curl " + std::to_string(static_cast<int>(transfer.code)) +
                      " " + curl_easy_strerror(transfer.code));
  } else if (answer.status != 200) {
    ReportFailure(kWechatFailure, "支付：",
                  std::string(path) + ": HTTP " + std::to_string(answer.status));
  }
  WechatMetrics& metrics = Metrics().wechat;
  metrics.calls[WechatMetrics::kPay][PayResult(transfer, answer.status)].Add();
  metrics.seconds[WechatMetrics::kPay].Observe(
      std::chrono::duration<double>(Clock::now() - started).count());
  return transfer;
}

}  // namespace ludora

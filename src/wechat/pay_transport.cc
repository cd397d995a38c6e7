// WeChat Pay's transport over libcurl's easy interface, on handles lent by the pool of
// kept connections. The body goes out through a read callback, not CURLOPT_POSTFIELDS:
// when a reused connection dies before any answer byte, libcurl quietly sends the request
// again on a fresh one, and only a body that it must rewind through us (or read again
// through us) lets an order refuse that.
#include "wechat/pay_transport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "log/failure_log.h"
#include "metrics/process_metrics.h"
#include "wechat/curl_global.h"
#include "wechat/curl_handle_pool.h"
#include "wechat/pay_xml.h"
#include "wechat/verified_https.h"

namespace ludora {
namespace {

struct CurlSlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistFree>;

// The request body as libcurl reads it.
struct Upload {
  std::string_view body;
  bool resendable = false;
  std::size_t offset = 0;   // the next byte libcurl gets
  bool handed_out = false;  // some byte has gone to libcurl, so the server may have it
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
// that found nothing to rewind (no body byte had been written) would read on from where
// the last one stopped; this puts a resendable body back at its start and stops one that
// may not go twice.
int BeforeSending(void* user, char*, char*, int, int) {
  auto* upload = static_cast<Upload*>(user);
  if (!upload->resendable) return upload->handed_out ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
  upload->offset = 0;
  return CURL_PREREQFUNC_OK;
}

// Takes every byte offered, so the transfer never stops on the collector's account.
size_t CollectAnswer(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The options of one transfer. headers must hold "Expect:": a request never waits for a
// "100 Continue" that a server may never send.
CURLcode SetOptions(CURL* curl, const Config& config, const std::string& url, Upload* upload,
                    curl_slist* headers, std::string* answer) {
  CURLcode code = SetVerifiedHttpsOptions(curl, config.tls.ca_file, config.pay.timeout_s);
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(curl, option, value);
  };
  set(CURLOPT_URL, url.c_str());
  // A kept connection is the one saving; a new one is a full handshake, as it always was.
  set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(upload->body.size()));
  set(CURLOPT_READFUNCTION, ReadBody);
  set(CURLOPT_READDATA, static_cast<void*>(upload));
  set(CURLOPT_SEEKFUNCTION, RewindBody);
  set(CURLOPT_SEEKDATA, static_cast<void*>(upload));
  set(CURLOPT_PREREQFUNCTION, BeforeSending);
  set(CURLOPT_PREREQDATA, static_cast<void*>(upload));
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_WRITEFUNCTION, CollectAnswer);
  set(CURLOPT_WRITEDATA, static_cast<void*>(answer));
  return code;
}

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

PayTransfer PostPayXml(const Config& config, std::string_view path, const std::string& xml,
                       Resend resend) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point started = Clock::now();
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(config.pay.timeout_s);
  PayTransfer transfer;
  CurlHandlePool::Lease curl = KeptWechatHandles().Take("pay " + config.pay.api_base);
  CurlSlist headers(curl_slist_append(nullptr, "Expect:"));
  if (!curl || !headers) {
    transfer.code = CURLE_FAILED_INIT;
    return transfer;
  }
  const std::string url = config.pay.api_base + std::string(path);
  // The body ends at the first zero byte, as it always has.
  Upload upload{xml.c_str(), resend == Resend::kOnceOnFreshConnection};
  std::string answer;
  transfer.code = SetOptions(curl.get(), config, url, &upload, headers.get(), &answer);
  if (transfer.code == CURLE_OK) transfer.code = curl_easy_perform(curl.get());

  // The resend gets what is left of the call's time.
  const long left_ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
  if (transfer.code != CURLE_OK && upload.resendable && left_ms > 0 &&
      KeptConnectionBroke(curl.get(), transfer.code)) {
    answer.clear();
    upload.offset = 0;
    transfer.code = curl_easy_setopt(curl.get(), CURLOPT_FRESH_CONNECT, 1L);
    if (transfer.code == CURLE_OK) {
      transfer.code = curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, left_ms);
    }
    if (transfer.code == CURLE_OK) transfer.code = curl_easy_perform(curl.get());
  }
  // A transfer cut short leaves nothing to read: half an answer is no answer.
  if (transfer.code == CURLE_OK) transfer.answer = answer.substr(0, answer.find('\0'));
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (transfer.code != CURLE_OK) {
    ReportFailure(kWechatFailure, "支付：",
                  std::string(path) + ": curl " + std::to_string(static_cast<int>(transfer.code)) +
                      " " + curl_easy_strerror(transfer.code));
  } else if (status != 200) {
    ReportFailure(kWechatFailure, "支付：", std::string(path) + ": HTTP " + std::to_string(status));
  }
  WechatMetrics& metrics = Metrics().wechat;
  metrics.calls[WechatMetrics::kPay][PayResult(transfer, status)].Add();
  metrics.seconds[WechatMetrics::kPay].Observe(
      std::chrono::duration<double>(Clock::now() - started).count());
  return transfer;
}

}  // namespace ludora

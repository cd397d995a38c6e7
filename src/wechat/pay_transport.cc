// WeChat Pay's transport over libcurl's easy interface. Every transfer has its own handle,
// owned here from creation to cleanup, and collects the answer through the write callback.
#include "wechat/pay_transport.h"

#include "wechat/verified_https.h"

namespace ludora {
namespace {

// Takes every byte offered, so the transfer never stops on the collector's account.
size_t CollectAnswer(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The options of one transfer.
CURLcode SetOptions(CURL* curl, const Config& config, const std::string& url,
                    const std::string& xml, std::string* answer) {
  CURLcode code = SetVerifiedHttpsOptions(curl, config.tls.ca_file, config.pay.timeout_s);
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(curl, option, value);
  };
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDS, xml.c_str());
  set(CURLOPT_WRITEFUNCTION, CollectAnswer);
  set(CURLOPT_WRITEDATA, static_cast<void*>(answer));
  return code;
}

}  // namespace

PayTransfer PostPayXml(const Config& config, std::string_view path, const std::string& xml) {
  PayTransfer transfer;
  CurlEasy curl(curl_easy_init());
  if (!curl) {
    transfer.code = CURLE_FAILED_INIT;
    return transfer;
  }
  const std::string url = config.pay.api_base + std::string(path);
  std::string answer;
  transfer.code = SetOptions(curl.get(), config, url, xml, &answer);
  if (transfer.code == CURLE_OK) transfer.code = curl_easy_perform(curl.get());
  // A transfer cut short leaves nothing to read: half an answer is no answer.
  if (transfer.code == CURLE_OK) transfer.answer = answer.substr(0, answer.find('\0'));
  return transfer;
}

}  // namespace ludora

// v3 notifications. Anyone who finds the notify address can POST to it: nothing of the
// body is believed before its signature checks out, and nothing of the resource before
// it opens under the APIv3 key.
#include "wechat/pay_v3_notification.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "wechat/pay_v3_crypto.h"

namespace ludora {
namespace {

using Json = nlohmann::json;

// An absent member and one of another type both read as "", so the callers below need no type
// checks of their own. object must be a JSON object.
std::string Text(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

V3Notification Refused(std::string why) {
  V3Notification notification;
  notification.kind = V3Notification::kRefused;
  notification.refusal = std::move(why);
  return notification;
}

}  // namespace

V3Notification ReadV3Notification(const PayV3Keys& keys, const V3Signed& headers,
                                  std::string_view body, std::time_t now) {
  // With exceptions turned off, text that is no JSON parses to a discarded value, which is not an
  // object and so ends as kMalformed below.
  const Json envelope = Json::parse(body, nullptr, false);
  const auto resource = envelope.is_object() ? envelope.find("resource") : envelope.end();
  if (!envelope.is_object() || resource == envelope.end() || !resource->is_object()) {
    return V3Notification{};
  }
  bool unknown = false;
  // The signature is checked over body exactly as received, not over the parsed envelope, since
  // writing the JSON out again could change its bytes. Up to here only the envelope's shape has
  // been looked at.
  const std::string problem = V3SignatureProblem(keys, headers, body, now, &unknown);
  if (!problem.empty()) {
    V3Notification refused = Refused(problem);
    refused.unknown_serial = unknown;
    // The next attempt finds the key, if WeChat Pay lists it now.
    if (unknown && keys.WantsPlatformCertificates()) keys.RefreshCertificates(false);
    return refused;
  }
  if (Text(*resource, "algorithm") != "AEAD_AES_256_GCM") {
    return Refused("resource algorithm is not AEAD_AES_256_GCM");
  }
  // Text that is not base64 leaves plain empty, as does a resource that fails GCM's
  // authentication, so both end in the one refusal below.
  const std::optional<std::string> sealed = Base64Decode(Text(*resource, "ciphertext"));
  const std::optional<std::string> plain =
      sealed ? OpenAes256Gcm(keys.ApiV3Key(), Text(*resource, "nonce"),
                             Text(*resource, "associated_data"), *sealed)
             : std::nullopt;
  if (!plain) return Refused("the resource does not open under the APIv3 key");

  V3Notification notification;
  // event_type lies outside the sealed resource but inside the signed body, so by now the
  // signature vouches for it. It picks the reader for the plain text, and an event_type not listed
  // here becomes kOther with the plain text left unread.
  notification.event_type = Text(envelope, "event_type");
  if (notification.event_type == "TRANSACTION.SUCCESS") {
    std::optional<V3Transaction> transaction = ReadV3Transaction(*plain);
    if (!transaction) return Refused("the resource holds no JSON object");
    notification.kind = V3Notification::kPayment;
    notification.transaction = std::move(*transaction);
  } else if (notification.event_type == "REFUND.SUCCESS" ||
             notification.event_type == "REFUND.ABNORMAL" ||
             notification.event_type == "REFUND.CLOSED") {
    std::optional<V3Refund> refund = ReadV3Refund(*plain);
    if (!refund) return Refused("the resource holds no JSON object");
    notification.kind = V3Notification::kRefund;
    notification.refund = std::move(*refund);
  } else {
    notification.kind = V3Notification::kOther;
  }
  return notification;
}

}  // namespace ludora

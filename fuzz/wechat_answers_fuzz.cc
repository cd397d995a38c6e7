// Fuzzes the readers of WeChat's answers: the openid out of a login answer, the fields
// of a WeChat Pay XML answer with their signature, and the prepay id of an order answer.
// An answer comes over the network and is trusted no further than its signature.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "wechat/openid_fetch.h"
#include "wechat/pay_xml.h"

namespace {

constexpr std::string_view kMerchantKey = "8f2c5a0e9d4b7163aa0c5e2f9b81d7c4";

// PayXml writes values byte for byte, and an XML reader drops text that is only blanks
// and reads a carriage return as a line feed, so only other values can come back.
bool SurvivesXml(const std::string& value) {
  return value.find('\r') == std::string::npos &&
         (value.empty() || value.find_first_not_of(" \t\n") != std::string::npos);
}

void CheckPayFields(const ludora::PayFieldMap& fields) {
  // Nothing unsigned passes, and whatever carries its own signature does.
  ludora::PayFieldMap resigned = fields;
  resigned["sign"] = ludora::PayFieldsSignature(fields, kMerchantKey);
  FUZZ_CHECK(ludora::PayAnswerSigned(resigned, kMerchantKey));
  ludora::PayFieldMap unsigned_fields = fields;
  unsigned_fields.erase("sign");
  FUZZ_CHECK(!ludora::PayAnswerSigned(unsigned_fields, kMerchantKey));

  std::vector<ludora::PayField> listed;
  for (const auto& [name, value] : fields) {
    if (!SurvivesXml(value)) return;
    listed.push_back({name, value});
  }
  const std::optional<ludora::PayFieldMap> again = ludora::ParsePayXml(ludora::PayXml(listed));
  FUZZ_CHECK(again.has_value() && *again == fields);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);

  const std::string openid = ludora::OpenidFromAnswer(answer);
  FUZZ_CHECK(openid.size() < 100 && openid.find('"') == std::string::npos);
  FUZZ_CHECK(openid.empty() || answer.find(openid) != std::string_view::npos);

  const std::string prepay_id = ludora::PrepayIdFromAnswer(answer);
  FUZZ_CHECK(prepay_id.size() < 100 && prepay_id.find(']') == std::string::npos);

  if (const std::optional<ludora::PayFieldMap> fields = ludora::ParsePayXml(answer)) {
    ludora::PayAnswerSigned(*fields, kMerchantKey);
    CheckPayFields(*fields);
  }
  return 0;
}

// WeChat Pay's flat XML. Documents are read by pugixml, which expands no entities
// beyond XML's own and fetches nothing; on top of it only the flat shape is accepted,
// and anything else is refused rather than guessed at.
#include "wechat/pay_xml.h"

#include <pugixml.hpp>

#include "wechat/pay_sign.h"

namespace ludora {
namespace {

// Works in one pass over the original value, so the ampersand of an entity just written is not
// escaped again.
void AppendEscaped(std::string& out, std::string_view value) {
  for (char ch : value) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(ch);
    }
  }
}

}  // namespace

std::string PayXml(const std::vector<PayField>& fields) {
  std::string xml = "<xml>";
  for (const PayField& field : fields) {
    // Names go in unescaped, so they must be valid element names already.
    xml += "<" + field.name + ">";
    AppendEscaped(xml, field.value);
    xml += "</" + field.name + ">";
  }
  return xml + "</xml>";
}

// Each pair ends in "&", which also joins the key: a=1, b=2 and key k give "a=1&b=2&key=k". Values
// are signed raw, not as PayXml escapes them.
std::string PaySignatureText(const std::vector<PayField>& fields, std::string_view merchant_key) {
  std::string text;
  for (const PayField& field : fields) {
    text += field.name + "=" + field.value + "&";
  }
  return text + "key=" + std::string(merchant_key);
}

std::optional<PayFieldMap> ParsePayXml(std::string_view xml) {
  pugi::xml_document document;
  // Blanks between elements are dropped; a CDATA section keeps its bytes as they are.
  const pugi::xml_parse_result parsed =
      document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return std::nullopt;
  const pugi::xml_node root = document.document_element();
  if (std::string_view(root.name()) != "xml" || root.first_attribute()) return std::nullopt;
  PayFieldMap fields;
  for (const pugi::xml_node field : root.children()) {
    // Blank text never becomes a node here, so a text node directly under the root is stray
    // content and is refused.
    if (field.type() != pugi::node_element || field.first_attribute()) return std::nullopt;
    std::string value;
    // Text and CDATA may alternate inside one element; the pieces are joined, and an element
    // without content yields "".
    for (const pugi::xml_node part : field.children()) {
      if (part.type() != pugi::node_pcdata && part.type() != pugi::node_cdata) {
        return std::nullopt;
      }
      value += part.value();
    }
    // emplace keeps the first value and reports a repeat; refusing it leaves no doubt about which
    // value was signed.
    if (!fields.emplace(field.name(), std::move(value)).second) return std::nullopt;
  }
  return fields;
}

std::string PayFieldsSignature(const PayFieldMap& fields, std::string_view merchant_key) {
  std::vector<PayField> signed_fields;
  for (const auto& [name, value] : fields) {
    // Skipping "sign" lets the same function sign a request and check an answer. With appid=wx1,
    // an empty attach and key k, the signed text is "appid=wx1&key=k".
    if (name != "sign" && !value.empty()) signed_fields.push_back({name, value});
  }
  return PaySign(PaySignatureText(signed_fields, merchant_key));
}

bool PayAnswerSigned(const PayFieldMap& fields, std::string_view merchant_key) {
  const auto sign = fields.find("sign");
  // The empty check matters because PaySign returns "" when MD5 fails: without it, an empty sign
  // would then match.
  return sign != fields.end() && !sign->second.empty() &&
         sign->second == PayFieldsSignature(fields, merchant_key);
}

std::string PrepayIdFromAnswer(std::string_view answer) {
  constexpr std::string_view kTag = "<prepay_id>";
  constexpr size_t kValueOffset = 20;  // "<prepay_id>" and "<![CDATA["
  constexpr size_t kWindow = 100;
  const size_t tag = answer.find(kTag);
  // substr throws when its start lies past the end, so a text cut off right after the tag must
  // return here.
  if (tag == std::string_view::npos || tag + kValueOffset > answer.size()) return "";
  const std::string_view window = answer.substr(tag + kValueOffset, kWindow);
  const size_t bracket = window.find(']');
  if (bracket == std::string_view::npos) return "";
  return std::string(window.substr(0, bracket));
}

}  // namespace ludora

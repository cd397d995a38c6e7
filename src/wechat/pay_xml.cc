// WeChat Pay's flat XML. The answers are one level deep, so a small reader that knows
// just that shape is all that is needed, and it refuses anything else rather than guess.
#include "wechat/pay_xml.h"

#include "wechat/pay_sign.h"

namespace ludora {
namespace {

constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";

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

// Plain element text with the predefined entities decoded; an unknown entity stays as
// it stands.
std::string Unescape(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool decoded = false;
    for (const auto& [entity, ch] : kEntities) {
      if (text.substr(i).starts_with(entity)) {
        out.push_back(ch);
        i += entity.size();
        decoded = true;
        break;
      }
    }
    if (!decoded) out.push_back(text[i++]);
  }
  return out;
}

bool IsBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

// Reads the elements between "<xml>" and "</xml>" one at a time.
class FlatReader {
 public:
  explicit FlatReader(std::string_view body) : rest_(body) {}

  // Reads the next "<name>value</name>". False at a malformed element.
  bool Next(std::string* name, std::string* value) {
    if (!rest_.starts_with('<') || rest_.starts_with("</")) return false;
    const size_t name_end = rest_.find('>');
    if (name_end == std::string_view::npos || name_end == 1) return false;
    *name = std::string(rest_.substr(1, name_end - 1));
    if (name->find_first_of("<>/ \t\r\n") != std::string::npos) return false;
    rest_.remove_prefix(name_end + 1);
    if (!ReadValue(value)) return false;
    const std::string close = "</" + *name + ">";
    if (!rest_.starts_with(close)) return false;
    rest_.remove_prefix(close.size());
    SkipBlanks();
    return true;
  }

  void SkipBlanks() {
    while (!rest_.empty() && IsBlank(rest_.front())) rest_.remove_prefix(1);
  }
  bool AtEnd() const { return rest_.empty(); }

 private:
  bool ReadValue(std::string* value) {
    if (rest_.starts_with(kCdataOpen)) {
      const size_t end = rest_.find(kCdataClose, kCdataOpen.size());
      if (end == std::string_view::npos) return false;
      *value = std::string(rest_.substr(kCdataOpen.size(), end - kCdataOpen.size()));
      rest_.remove_prefix(end + kCdataClose.size());
      return true;
    }
    const size_t end = rest_.find('<');
    if (end == std::string_view::npos) return false;
    *value = Unescape(rest_.substr(0, end));
    rest_.remove_prefix(end);
    return true;
  }

  std::string_view rest_;
};

}  // namespace

std::string PayXml(const std::vector<PayField>& fields) {
  std::string xml = "<xml>";
  for (const PayField& field : fields) {
    xml += "<" + field.name + ">";
    AppendEscaped(xml, field.value);
    xml += "</" + field.name + ">";
  }
  return xml + "</xml>";
}

std::string PaySignatureText(const std::vector<PayField>& fields, std::string_view merchant_key) {
  std::string text;
  for (const PayField& field : fields) {
    text += field.name + "=" + field.value + "&";
  }
  return text + "key=" + std::string(merchant_key);
}

std::optional<PayFieldMap> ParsePayXml(std::string_view xml) {
  const size_t open = xml.find("<xml>");
  const size_t close = xml.rfind("</xml>");
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  FlatReader reader(xml.substr(open + 5, close - open - 5));
  reader.SkipBlanks();
  PayFieldMap fields;
  while (!reader.AtEnd()) {
    std::string name, value;
    if (!reader.Next(&name, &value)) return std::nullopt;
    if (!fields.emplace(std::move(name), std::move(value)).second) return std::nullopt;
  }
  return fields;
}

std::string PayFieldsSignature(const PayFieldMap& fields, std::string_view merchant_key) {
  std::vector<PayField> signed_fields;
  for (const auto& [name, value] : fields) {
    if (name != "sign" && !value.empty()) signed_fields.push_back({name, value});
  }
  return PaySign(PaySignatureText(signed_fields, merchant_key));
}

bool PayAnswerSigned(const PayFieldMap& fields, std::string_view merchant_key) {
  const auto sign = fields.find("sign");
  return sign != fields.end() && !sign->second.empty() &&
         sign->second == PayFieldsSignature(fields, merchant_key);
}

std::string PrepayIdFromAnswer(std::string_view answer) {
  constexpr std::string_view kTag = "<prepay_id>";
  constexpr size_t kValueOffset = 20;  // "<prepay_id>" and "<![CDATA["
  constexpr size_t kWindow = 100;
  const size_t tag = answer.find(kTag);
  if (tag == std::string_view::npos || tag + kValueOffset > answer.size()) return "";
  const std::string_view window = answer.substr(tag + kValueOffset, kWindow);
  const size_t bracket = window.find(']');
  if (bracket == std::string_view::npos) return "";
  return std::string(window.substr(0, bracket));
}

}  // namespace ludora

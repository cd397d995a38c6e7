// The XML that WeChat Pay speaks: building a request from named fields, reading the flat
// fields of an answer, and the signatures that bind both to the merchant key.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ludora {

struct PayField {
  std::string name;
  std::string value;
};

// Fields by name, in byte order of the names: the order in which WeChat Pay signs them.
using PayFieldMap = std::map<std::string, std::string, std::less<>>;

// "<xml><name>value</name>...</xml>" with the fields in the order given and nothing
// between the elements. "&", "<" and ">" in a value are written as entities, so no value
// can end its element or add one; any other value goes in byte for byte.
std::string PayXml(const std::vector<PayField>& fields);

// "name=value&name=value&...&key=" + merchant_key over the fields in the order given,
// empty values included, nothing escaped.
std::string PaySignatureText(const std::vector<PayField>& fields, std::string_view merchant_key);

// The fields of a flat document "<xml><name>value</name>...</xml>" (an XML declaration
// and blanks between elements are allowed). A value is the content of a CDATA section
// or plain text with the five predefined entities decoded. Nothing when the text is no
// such document: no "<xml>", an unclosed or nested element, a name given twice.
std::optional<PayFieldMap> ParsePayXml(std::string_view xml);

// WeChat Pay's signature of a set of fields: PaySign over the non-empty fields other
// than "sign", sorted by name, as PaySignatureText writes them.
std::string PayFieldsSignature(const PayFieldMap& fields, std::string_view merchant_key);

// True when fields carry a "sign" that equals PayFieldsSignature of the others.
bool PayAnswerSigned(const PayFieldMap& fields, std::string_view merchant_key);

// The prepay id of a unified-order answer as the order placement has always read it:
// the bytes in the window of at most 100 bytes that starts 20 bytes after the first
// "<prepay_id>" (past the tag and the "<![CDATA[" that opens its value), up to the first
// "]" in that window. "" when there is no "<prepay_id>" or the window holds no "]", so a
// prepay id of 100 bytes or more is never cut short but read as none.
std::string PrepayIdFromAnswer(std::string_view answer);

}  // namespace ludora

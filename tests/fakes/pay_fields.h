// WeChat Pay's message form: a flat XML document <xml><name>value</name>...</xml>, and
// its MD5 signature.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ludora::fake {

// Field name -> value; std::map keeps the names in byte order, the order signing needs.
using PayFields = std::map<std::string, std::string>;

// The fields of a pay message. Values may be plain text with XML's entity references, or
// one CDATA section. nullopt when body is not such a document (no <xml> root, an
// unclosed or nested element, a stray '<' or '&', a repeated name).
std::optional<PayFields> ParsePayXml(std::string_view body);

// The message for fields, values that are all digits as plain text, any other non-empty
// value as a CDATA section; empty fields are left out.
std::string WritePayXml(const PayFields& fields);

// WeChat Pay's signature: the non-empty fields other than "sign", in name order, joined
// as "name=value&name=value...", then "&key=" + key; MD5 over it as 32 upper-case hex
// digits.
std::string PaySignature(const PayFields& fields, const std::string& key);

}  // namespace ludora::fake

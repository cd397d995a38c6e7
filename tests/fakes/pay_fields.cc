// Reading and writing WeChat Pay's flat XML, and its MD5 signature (OpenSSL EVP).
#include "pay_fields.h"

#include <openssl/evp.h>

#include <cctype>
#include <charconv>

namespace ludora::fake {
namespace {

// Turns a flat XML document into a map of names to values and back, and computes a signature over
// such a map. Parsing cuts one element at a time from the front and passes its content to
// ElementText, which unwraps a CDATA section or decodes entities through DecodeEntity and
// AppendUtf8; a nullopt from a helper fails the whole parse. Writing and signing both walk the map
// in key order and both skip empty values, so a field left out of the document is left out of the
// signed text too. Nothing is kept between calls.
constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";

// Expects code to be at most 0x10FFFF, which DecodeEntity checks first. The lead byte carries the
// top bits and each later byte six more: 0x20AC becomes E2 82 AC.
void AppendUtf8(unsigned long code, std::string* out) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (code >> 18));
    *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The character an entity reference (the text between '&' and ';') stands for.
std::optional<std::string> DecodeEntity(std::string_view name) {
  if (name == "amp") return "&";
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  // The size test comes first so that name[1] below exists; an unknown name or a bare "#" ends
  // here.
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  bool hex = name[1] == 'x';
  std::string_view digits = name.substr(hex ? 2 : 1);
  unsigned long code = 0;
  auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
  // from_chars stops quietly at the first character that is no digit, so end must reach the end of
  // the text: "#65" gives 'A', "#65z" is refused.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      code == 0 || code > 0x10FFFF) {
    return std::nullopt;
  }
  std::string text;
  AppendUtf8(code, &text);
  return text;
}

// The text of an element's content: one CDATA section taken as it stands, or character
// data with entity references decoded.
std::optional<std::string> ElementText(std::string_view content) {
  // The size test keeps the subtraction below from wrapping. "<![CDATA[]]>" has 12 characters, 9 +
  // 3 of them markers, and gives an empty text.
  if (content.starts_with(kCdataOpen) && content.ends_with(kCdataClose) &&
      content.size() >= kCdataOpen.size() + kCdataClose.size()) {
    std::string_view inner =
        content.substr(kCdataOpen.size(), content.size() - kCdataOpen.size() - kCdataClose.size());
    // A closing mark inside means a second section or loose text follows the first one.
    if (inner.find(kCdataClose) != std::string_view::npos) return std::nullopt;
    return std::string(inner);
  }
  std::string text;
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '<') return std::nullopt;
    if (content[i] != '&') {
      text += content[i];
      continue;
    }
    std::size_t semicolon = content.find(';', i);
    if (semicolon == std::string_view::npos) return std::nullopt;
    std::optional<std::string> decoded = DecodeEntity(content.substr(i + 1, semicolon - i - 1));
    if (!decoded) return std::nullopt;
    text += *decoded;
    // Stops on the semicolon because the loop's ++i steps past it: after "&lt;" at 0 to 3, reading
    // goes on at 4.
    i = semicolon;
  }
  return text;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Also what turns attributes away, since they bring a blank or '=' into the name.
bool IsName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

bool AllDigits(const std::string& value) {
  for (char c : value) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return !value.empty();
}

}  // namespace

std::optional<PayFields> ParsePayXml(std::string_view body) {
  std::string_view rest = TrimBlanks(body);
  if (!rest.starts_with("<xml>") || !rest.ends_with("</xml>")) return std::nullopt;
  // 5 is the length of "<xml>" and 11 that of both tags together; the tags cannot overlap, so the
  // subtraction does not wrap.
  rest = rest.substr(5, rest.size() - 11);
  PayFields fields;
  while (!(rest = TrimBlanks(rest)).empty()) {
    std::size_t name_end = rest.find('>');
    if (rest[0] != '<' || name_end == std::string_view::npos) return std::nullopt;
    std::string name(rest.substr(1, name_end - 1));
    if (name.ends_with('/')) {  // <name/>: an empty element
      name.pop_back();
      // emplace leaves an existing entry alone and reports false, which is how a repeated name is
      // caught.
      if (!IsName(name) || !fields.emplace(name, "").second) return std::nullopt;
      rest = rest.substr(name_end + 1);
      continue;
    }
    std::string closing = "</" + name + ">";
    // Takes the first closing tag of the same name, even one inside CDATA. An element nested in
    // its own kind leaves a '<' in the content, which ElementText refuses.
    std::size_t content_end = rest.find(closing, name_end + 1);
    if (!IsName(name) || content_end == std::string_view::npos) return std::nullopt;
    std::optional<std::string> value =
        ElementText(rest.substr(name_end + 1, content_end - name_end - 1));
    if (!value || !fields.emplace(name, *value).second) return std::nullopt;
    rest = rest.substr(content_end + closing.size());
  }
  return fields;
}

std::string WritePayXml(const PayFields& fields) {
  std::string xml = "<xml>";
  for (const auto& [name, value] : fields) {
    if (value.empty()) continue;
    xml += "<" + name + ">";
    xml += AllDigits(value) ? value : std::string(kCdataOpen) + value + std::string(kCdataClose);
    xml += "</" + name + ">";
  }
  return xml + "</xml>";
}

std::string PaySignature(const PayFields& fields, const std::string& key) {
  std::string text;
  for (const auto& [name, value] : fields) {
    if (name == "sign" || value.empty()) continue;
    text += name + "=" + value + "&";
  }
  // Each pair above ends in '&', so the key follows without a separator: a=1, an empty b and key k
  // give "a=1&key=k".
  text += "key=" + key;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789ABCDEF";
  std::string signature;
  for (unsigned int i = 0; i < length; ++i) {
    signature += kHex[digest[i] >> 4];
    signature += kHex[digest[i] & 0x0F];
  }
  return signature;
}

}  // namespace ludora::fake

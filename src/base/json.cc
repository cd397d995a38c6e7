// JSON string escaping and the list and object builders.
#include "base/json.h"

namespace ludora {
namespace {

// The escape of a byte that may not stand in a JSON string as it is, or nothing.
std::string_view ShortEscape(unsigned char byte) {
  switch (byte) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\b': return "\\b";
    case '\f': return "\\f";
    default: return {};
  }
}

void AppendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the test below
    // 0x20; as unsigned it is 195 and is copied.
    const auto byte = static_cast<unsigned char>(c);
    if (std::string_view escape = ShortEscape(byte); !escape.empty()) {
      out += escape;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendEscaped(out, text);
  return out;
}

JsonList::JsonList(std::string_view key) {
  text_.push_back('{');
  AppendEscaped(text_, key);
  text_ += ":[";
}

void JsonList::AddItem(std::string_view json_value) {
  // text_ holds the opening from the constructor on, so only empty_ can tell whether a comma is
  // due.
  if (!empty_) text_ += ',';
  text_ += json_value;
  empty_ = false;
}

// Closes a copy, so text_ stays open for more items.
std::string JsonList::Finish() const { return text_ + "]}"; }

JsonObject& JsonObject::Add(std::string_view name, std::string_view value) {
  // The braces are added only in Finish, so members_ is empty until the first member. A repeated
  // name is written again, not replaced.
  if (!members_.empty()) members_ += ',';
  AppendEscaped(members_, name);
  members_ += ':';
  AppendEscaped(members_, value);
  return *this;
}

JsonObject& JsonObject::AddNumber(std::string_view name, long long value) {
  if (!members_.empty()) members_ += ',';
  AppendEscaped(members_, name);
  members_ += ':';
  members_ += std::to_string(value);
  return *this;
}

std::string JsonObject::Finish() const {
  std::string text;
  text.reserve(members_.size() + 2);
  text.push_back('{');
  text.append(members_);
  text.push_back('}');
  return text;
}

}  // namespace ludora

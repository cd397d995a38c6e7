// Escaping and writing HTML.
#include "console/html.h"

#include <cstdint>

namespace ludora {
namespace {

// Written once for each rejected byte, so the output can be longer than the input even where no
// entity is needed.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at the start of text, 0 when there is none.
size_t Utf8SequenceLength(std::string_view text) {
  // Plain char may be signed, and then bytes from 0x80 up would compare as negative numbers.
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  // Reads the first byte unchecked: text must not be empty, which EscapeHtml's loop ensures.
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length;
  uint32_t code;
  // The lead byte fixes the length. 0xC0 and 0xC1 could only start overlong forms, 0xF5 and above
  // only codes beyond U+10FFFF, and 0x80 to 0xBF are continuation bytes; all of these end in the
  // last branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of text is rejected before its missing bytes are read.
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. E9 BB 84 starts as 0x9, becomes 0x27B and then 0x9EC4.
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // Two-byte forms need no overlong test, since a lead of at least 0xC2 already gives 0x80 or
  // more. Examples refused here are E0 80 AF (0x2F), ED A0 80 (the surrogate 0xD800) and F4 90 80
  // 80 (0x110000).
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (overlong || surrogate || code > 0x10FFFF) return 0;
  return length;
}

}  // namespace

std::string EscapeHtml(std::string_view text) {
  std::string out;
  // A guess with some room for entities; longer results just grow the string.
  out.reserve(text.size() + text.size() / 8);
  while (!text.empty()) {
    const char ch = text.front();
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x80) {
      const size_t length = Utf8SequenceLength(text);
      if (length == 0) {
        out += kReplacement;
        // Drops one byte only, so that reading resumes at the very next one. In E9 followed by
        // "<", the "<" is still seen and becomes an entity.
        text.remove_prefix(1);
      } else {
        out.append(text.substr(0, length));
        text.remove_prefix(length);
      }
      continue;
    }
    switch (ch) {
      // An "&" is escaped even where it already starts an entity: "&lt;" becomes "&amp;lt;". Text
      // must therefore pass through here just once.
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\t':
      case '\n':
      case '\r':
        out += ch;
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += kReplacement;
        } else {
          out += ch;
        }
    }
    text.remove_prefix(1);
  }
  return out;
}

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // The shift below needs an unsigned value: 0xE9 gives the indexes 14 and 9, hence "%E9".
    const auto byte = static_cast<unsigned char>(ch);
    const bool unreserved = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                            (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' || ch == '_' ||
                            ch == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

// One body for both Open overloads, the initializer list and the vector.
template <typename Range>
void Html::Attributes(const Range& attributes) {
  for (const HtmlAttribute& attribute : attributes) {
    if (attribute.flag) {
      // In HTML the mere presence of a flag attribute turns it on, so an off flag must leave no
      // trace.
      if (!attribute.on) continue;
      out_ += ' ';
      out_ += attribute.name.Text();
      continue;
    }
    out_ += ' ';
    out_ += attribute.name.Text();
    out_ += "=\"";
    // EscapeHtml turns double quotes into entities, so a value cannot end the quoted attribute
    // early.
    out_ += EscapeHtml(attribute.value);
    out_ += '"';
  }
}

Html& Html::Open(HtmlName tag, HtmlAttributes attributes) {
  out_ += '<';
  out_ += tag.Text();
  Attributes(attributes);
  out_ += '>';
  return *this;
}

Html& Html::Open(HtmlName tag, const std::vector<HtmlAttribute>& attributes) {
  out_ += '<';
  out_ += tag.Text();
  Attributes(attributes);
  out_ += '>';
  return *this;
}

Html& Html::Close(HtmlName tag) {
  out_ += "</";
  out_ += tag.Text();
  out_ += '>';
  return *this;
}

Html& Html::Void(HtmlName tag, HtmlAttributes attributes) { return Open(tag, attributes); }

Html& Html::Void(HtmlName tag, const std::vector<HtmlAttribute>& attributes) {
  return Open(tag, attributes);
}

Html& Html::Element(HtmlName tag, HtmlAttributes attributes, std::string_view text) {
  Open(tag, attributes);
  Text(text);
  return Close(tag);
}

Html& Html::Text(std::string_view text) {
  out_ += EscapeHtml(text);
  return *this;
}

Html& Html::Markup(Literal markup) {
  out_ += markup.Text();
  return *this;
}

// Goes round Text on purpose, as escaping again would show the other's tags as text. The other
// Html keeps its content.
Html& Html::Append(const Html& other) {
  out_ += other.out_;
  return *this;
}

// The Scope keeps a pointer to this Html, which must stay in place until the scope ends. Nested
// scopes close in reverse order of declaration, which gives properly nested end tags.
Html::Scope Html::Block(HtmlName tag, HtmlAttributes attributes) {
  Open(tag, attributes);
  return Scope(*this, tag);
}

namespace {

// A template because the two PageUrl overloads hold their pairs as views and as strings. The path
// is copied unencoded and should carry no query of its own, since the first pair is always
// introduced by "?". The pairs a="x y" and b="" on "/p" give "/p?a=x%20y&b=".
template <typename Pairs>
std::string UrlOf(std::string_view path, const Pairs& query) {
  std::string url(path);
  char separator = '?';
  for (const auto& [key, value] : query) {
    url += separator;
    url += PercentEncode(key);
    url += '=';
    url += PercentEncode(value);
    separator = '&';
  }
  return url;
}

}  // namespace

std::string PageUrl(std::string_view path,
                    std::initializer_list<std::pair<std::string_view, std::string_view>> query) {
  return UrlOf(path, query);
}

std::string PageUrl(std::string_view path,
                    const std::vector<std::pair<std::string, std::string>>& query) {
  return UrlOf(path, query);
}

}  // namespace ludora

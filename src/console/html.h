// The console's HTML writer. Every page is built through it, and everything that comes
// from outside the program (a competition's name, an account, a form's value, an error
// text) can only go in escaped: Text and attribute values escape, and the only way to
// write markup as it is takes a literal of this program's source (Literal), checked when
// it compiles. Element and attribute names are literals too, and may hold only letters,
// digits and "-", so no value can ever become a tag or an attribute.
//
// A small writer of our own rather than a template engine: the pages are few and plain,
// and a writer whose only input paths escape is easier to trust than templates whose
// every placeholder must be marked right.
//
// Html is a plain value owned by the one thread that builds a page.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ludora {

// text escaped for HTML text and quoted attribute values: & < > " ' as entities; a byte
// sequence that is no UTF-8, and control characters other than tab and line ends, as
// U+FFFD, which HTML does not allow raw.
std::string EscapeHtml(std::string_view text);

// text percent-encoded for a URL's query value or path segment: every byte but
// A-Z a-z 0-9 - . _ ~ as %XX.
std::string PercentEncode(std::string_view text);

// An element or attribute name of this program's source: letters, digits and "-".
class HtmlName {
 public:
  consteval HtmlName(const char* name) : name_(name) {  // NOLINT: implicit from literals
    if (name_.empty()) throw "an HTML name is empty";
    for (char ch : name_) {
      const bool fine = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                        (ch >= '0' && ch <= '9') || ch == '-';
      if (!fine) throw "an HTML name holds a character other than a letter, digit or -";
    }
  }
  std::string_view Text() const { return name_; }

 private:
  std::string_view name_;
};

// Markup written as it is: only a literal of this program's source can be one.
class Literal {
 public:
  consteval Literal(const char* markup) : markup_(markup) {}  // NOLINT: implicit
  std::string_view Text() const { return markup_; }

 private:
  std::string_view markup_;
};

// An attribute: its name and value (escaped when written). A flag attribute
// ("checked", "selected", "required") is written bare, and only when on.
struct HtmlAttribute {
  HtmlAttribute(HtmlName attribute, std::string text) : name(attribute), value(std::move(text)) {}
  HtmlAttribute(HtmlName attribute, const char* text) : name(attribute), value(text) {}
  HtmlAttribute(HtmlName attribute, std::string_view text) : name(attribute), value(text) {}
  // A flag.
  HtmlAttribute(HtmlName attribute, bool on) : name(attribute), flag(true), on(on) {}

  HtmlName name;
  std::string value;
  bool flag = false;
  bool on = false;
};

using HtmlAttributes = std::initializer_list<HtmlAttribute>;

class Html {
 public:
  // <tag attributes...>; Close(tag) ends it. The vector form is for attributes chosen
  // while the page is built.
  Html& Open(HtmlName tag, HtmlAttributes attributes = {});
  Html& Open(HtmlName tag, const std::vector<HtmlAttribute>& attributes);
  Html& Close(HtmlName tag);
  // An element without content or end tag: <input ...>, <br>, <meta ...>.
  Html& Void(HtmlName tag, HtmlAttributes attributes = {});
  Html& Void(HtmlName tag, const std::vector<HtmlAttribute>& attributes);
  // <tag attributes...>text</tag>, the text escaped.
  Html& Element(HtmlName tag, HtmlAttributes attributes, std::string_view text);
  Html& Element(HtmlName tag, std::string_view text) { return Element(tag, {}, text); }
  // Escaped text.
  Html& Text(std::string_view text);
  // Markup of this program's source, as it is.
  Html& Markup(Literal markup);
  // Markup another Html built, as it is (it was escaped when that one was built).
  Html& Append(const Html& other);

  // The element that Open began and the end of the scope closes.
  class Scope {
   public:
    Scope(Html& html, HtmlName tag) : html_(&html), tag_(tag) {}
    Scope(Scope&& other) noexcept : html_(other.html_), tag_(other.tag_) { other.html_ = nullptr; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    Scope& operator=(Scope&&) = delete;
    ~Scope() {
      if (html_ != nullptr) html_->Close(tag_);
    }

   private:
    Html* html_;
    HtmlName tag_;
  };
  // Opens tag and closes it when the returned scope ends.
  [[nodiscard]] Scope Block(HtmlName tag, HtmlAttributes attributes = {});

  const std::string& Str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  template <typename Range>
  void Attributes(const Range& attributes);

  std::string out_;
};

// A link target: path (this program's own, such as "/competition") with its query
// values percent-encoded, "/competition?c=%E9%BB%84&list=list". Empty values are kept.
std::string PageUrl(
    std::string_view path,
    std::initializer_list<std::pair<std::string_view, std::string_view>> query = {});
std::string PageUrl(std::string_view path,
                    const std::vector<std::pair<std::string, std::string>>& query);

}  // namespace ludora

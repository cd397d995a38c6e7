// The HTML writer: whatever comes from outside is escaped wherever it goes, so that no
// value can open a tag, close an attribute or run as script; only literals of the
// program's source are written as they are.
#include "console/html.h"

#include <gtest/gtest.h>

#include <string>

namespace ludora {
namespace {

TEST(HtmlEscaping, TextAndAttributeValuesCannotBecomeMarkup) {
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"plain 文本", "plain 文本"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\" onmouseover=\"x", "&quot; onmouseover=&quot;x"},
      {"' autofocus '", "&#39; autofocus &#39;"},
      {"a & b &amp;", "a &amp; b &amp;amp;"},
      {"tab\tand\nlines\r", "tab\tand\nlines\r"},
      // Bytes HTML does not allow raw, and bytes that are no UTF-8, become U+FFFD.
      {std::string("nul\0bell\x07", 9),
       "nul\xEF\xBF\xBD"
       "bell\xEF\xBF\xBD"},
      {"\xC0\xAF overlong, \xED\xA0\x80 surrogate, \xFF",
       "\xEF\xBF\xBD\xEF\xBF\xBD overlong, "
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD surrogate, \xEF\xBF\xBD"},
      {"cut \xE9\xBB", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeHtml(c.text), c.escaped) << c.text;
    Html html;
    html.Element("p", {{"title", c.text}}, c.text);
    EXPECT_EQ(html.Str(), "<p title=\"" + c.escaped + "\">" + c.escaped + "</p>");
  }
}

TEST(HtmlWriter, WritesElementsFlagsScopesAndLiterals) {
  Html html;
  {
    auto form = html.Block("form", {{"method", "post"}, {"action", "/login"}});
    html.Void("input",
              {{"type", "checkbox"}, {"name", "x"}, {"checked", true}, {"disabled", false}});
    html.Markup("&nbsp;");
  }
  html.Element("a", {{"href", PageUrl("/competition", {{"c", "黄河 & <b>"}, {"list", "list"}})}},
               "edit");
  EXPECT_EQ(html.Str(),
            "<form method=\"post\" action=\"/login\"><input type=\"checkbox\" name=\"x\" checked>"
            "&nbsp;</form><a href=\"/competition?c=%E9%BB%84%E6%B2%B3%20%26%20%3Cb%3E&amp;"
            "list=list\">edit</a>");
}

TEST(HtmlWriter, UrlsEncodeEveryByteThatIsNotUnreserved) {
  EXPECT_EQ(PercentEncode("aZ09-._~ /?&=#%+\"'"), "aZ09-._~%20%2F%3F%26%3D%23%25%2B%22%27");
  EXPECT_EQ(PageUrl("/audit"), "/audit");
  EXPECT_EQ(PageUrl("/audit", {{"page", "2"}, {"who", ""}}), "/audit?page=2&who=");
}

}  // namespace
}  // namespace ludora

// The shared layout. The navigation is made from the page table: every GET page with a
// title that the account may use.
#include "console/layout.h"

#include <charconv>

#include "console/page_table.h"

namespace ludora {
namespace {

// The one place where ids are formed, so that a label's "for" and its input's "id" agree.
std::string FieldId(std::string_view form, std::string_view name) {
  return std::string(form) + "-" + std::string(name);
}

void Navigation(Html& html, const PageRequest& request) {
  // header and nav stay open until the function returns, on the early return as well; nav,
  // declared later, closes first.
  auto header = html.Block("header");
  auto nav = html.Block("nav", {{"id", "nav"}});
  html.Element("a", {{"href", "/"}, {"class", "brand"}}, "Ludora");
  // Without an account only the brand link is shown.
  if (request.account == nullptr) return;
  for (const PageRoute& page : ConsolePages()) {
    // Leaves out what cannot or need not be a plain link: pages that are not GET, untitled ones,
    // those of Access::kCompetition, those the role may not use, and "/", which the brand link
    // covers.
    if (page.method != "GET" || page.title.empty() || page.access == Access::kCompetition ||
        page.path == "/" || !RoleMayUse(page.access, request.account->role)) {
      continue;
    }
    // "/competitions" is linked as "nav-competitions".
    std::string id = "nav" + std::string(page.path);
    // Every slash is replaced, not only the leading one, so "/a/b" gets the id "nav-a-b".
    for (char& ch : id) ch = ch == '/' ? '-' : ch;
    html.Element("a", {{"href", std::string(page.path)}, {"id", id}}, page.title);
  }
  {
    // The inner braces end the span here; otherwise the password link and the logout form would
    // land inside it.
    auto who = html.Block("span", {{"class", "who"}, {"id", "nav-account"}});
    html.Text(request.account->name + " (" + std::string(RoleName(request.account->role)) + ")");
  }
  html.Element("a", {{"href", "/password"}, {"id", "nav-password"}}, "Password");
  // Logging out is a POST form rather than a link, so it carries the form token. The scope must
  // stay alive past the button, or the button would fall outside the form.
  auto form = PostForm(html, request, "/logout", "logout");
  SubmitButton(html, "logout", "Log out");
}

}  // namespace

PageReply PageWith(const PageRequest& request, std::string_view title, const Html& body,
                   int status) {
  // Builds the document from nested scopes. The title and the flash are escaped on the way in,
  // while body is appended as the markup it already is.
  Html html;
  html.Markup("<!DOCTYPE html>\n");
  {
    // The scopes declared from here on write their end tags when the surrounding braces close.
    // That has to happen before Take below, or main, body and html would lack their end tags in
    // the reply.
    auto document = html.Block("html", {{"lang", "en"}});
    {
      auto head = html.Block("head");
      html.Void("meta", {{"charset", "utf-8"}});
      html.Void("meta", {{"name", "viewport"}, {"content", "width=device-width, initial-scale=1"}});
      html.Element("title", std::string(title) + " · Ludora console");
      html.Void("link", {{"rel", "stylesheet"}, {"href", "/console.css"}});
    }
    auto page = html.Block("body");
    Navigation(html, request);
    auto main = html.Block("main");
    if (request.account != nullptr && !request.account->flash.empty()) {
      const std::string& flash = request.account->flash;
      // A leading "!" marks the flash as an error and is not shown: "!Failed" appears as "Failed"
      // in the error style.
      const bool error = flash.starts_with("!");
      Notice(html, error ? std::string_view(flash).substr(1) : flash, error);
    }
    html.Element("h1", {{"id", "title"}}, title);
    html.Append(body);
  }
  PageReply reply;
  reply.status = status;
  // Moves the text out, which leaves html without its content; nothing may be written to it for
  // this page afterwards.
  reply.body = html.Take();
  return reply;
}

PageReply ErrorPage(const PageRequest& request, int status, std::string_view title,
                    std::string_view message) {
  Html body;
  body.Element("p", {{"id", "error"}, {"class", "error"}}, message);
  // The way back is offered only with an account, in line with Navigation, which shows a visitor
  // without one no page links either.
  if (request.account != nullptr) Link(body, "/", "Back to the dashboard", "error-back");
  return PageWith(request, title, body, status);
}

PageReply NotFoundPage(const PageRequest& request) {
  return ErrorPage(request, 404, "Not found", "There is no such page.");
}

// The role lets screen readers interrupt for an error ("alert") but announce a success politely
// ("status"). The id is fixed, so a page that has a flash should not add a second notice.
void Notice(Html& html, std::string_view text, bool error) {
  html.Element("p",
               {{"id", "flash"},
                {"class", error ? "flash error" : "flash ok"},
                {"role", error ? "alert" : "status"}},
               text);
}

// Uses Open and a Scope of its own instead of Block, because the token has to be written inside
// the form before the caller adds fields. The caller must hold the result in a named variable; a
// temporary would close the form at once.
Html::Scope PostForm(Html& html, const PageRequest& request, std::string_view action,
                     std::string_view id, bool multipart) {
  if (multipart) {
    // Browsers send a file's contents only with this encoding; with the default one just its name
    // arrives.
    html.Open("form", {{"method", "post"},
                       {"action", action},
                       {"id", id},
                       {"enctype", "multipart/form-data"},
                       {"accept-charset", "utf-8"}});
  } else {
    html.Open("form",
              {{"method", "post"}, {"action", action}, {"id", id}, {"accept-charset", "utf-8"}});
  }
  HiddenField(html, "csrf", request.form_token);
  return Html::Scope(html, "form");
}

// On submit the browser replaces the query of action with the form's fields, so values that must
// survive a filter need hidden fields of their own.
Html::Scope GetForm(Html& html, std::string_view action, std::string_view id) {
  html.Open("form", {{"method", "get"}, {"action", action}, {"id", id}, {"class", "filter"}});
  return Html::Scope(html, "form");
}

void TextField(Html& html, std::string_view form, std::string_view label, std::string_view name,
               std::string_view value, const FieldOptions& options) {
  const std::string id = FieldId(form, name);
  // Decided before the paragraph is opened: a hidden input gets no label, wrapper or id, and the
  // remaining options are ignored.
  if (options.type == "hidden") {
    HiddenField(html, name, value);
    return;
  }
  auto field = html.Block("p", {{"class", "field"}});
  html.Element("label", {{"for", id}}, label);
  // A vector, since the attributes below are added only when set.
  std::vector<HtmlAttribute> attributes{{"type", options.type},
                                        {"id", id},
                                        {"name", name},
                                        {"value", value},
                                        {"required", options.required}};
  // A maxlength of 0 would let nobody type anything, so 0 leaves the attribute out.
  if (options.most_characters > 0) {
    attributes.push_back({"maxlength", std::to_string(options.most_characters)});
  }
  if (!options.placeholder.empty()) attributes.push_back({"placeholder", options.placeholder});
  if (!options.autocomplete.empty()) attributes.push_back({"autocomplete", options.autocomplete});
  html.Void("input", attributes);
  if (!options.hint.empty()) html.Element("small", {{"class", "hint"}}, options.hint);
}

void TextArea(Html& html, std::string_view form, std::string_view label, std::string_view name,
              std::string_view value, int most_characters) {
  const std::string id = FieldId(form, name);
  auto field = html.Block("p", {{"class", "field"}});
  html.Element("label", {{"for", id}}, label);
  // The value is the element's text here, not an attribute, and Element escapes it as such.
  html.Element(
      "textarea",
      {{"id", id}, {"name", name}, {"rows", "3"}, {"maxlength", std::to_string(most_characters)}},
      value);
}

void HiddenField(Html& html, std::string_view name, std::string_view value) {
  html.Void("input", {{"type", "hidden"}, {"name", name}, {"value", value}});
}

void SelectField(Html& html, std::string_view form, std::string_view label, std::string_view name,
                 const std::vector<Choice>& choices, bool multiple) {
  const std::string id = FieldId(form, name);
  auto field = html.Block("p", {{"class", "field"}});
  html.Element("label", {{"for", id}}, label);
  // The visible rows of a multiple select, held between 2 and 10: no choices or one give 2, 7 give
  // 7 and 25 give 10. A single select uses 1, which browsers show as a drop-down.
  const std::string size =
      std::to_string(std::min<size_t>(std::max<size_t>(choices.size(), 2), 10));
  // Must outlive the loop below, so that the options stand inside the select.
  auto select = html.Block("select", {{"id", id},
                                      {"name", name},
                                      {"multiple", multiple},
                                      {"size", multiple ? size : std::string("1")}});
  for (const Choice& choice : choices) {
    html.Element("option", {{"value", choice.value}, {"selected", choice.selected}}, choice.label);
  }
}

void SubmitButton(Html& html, std::string_view form, std::string_view label, std::string_view name,
                  bool danger) {
  // Two buttons in one form need different names, or both would get the id ending in "-submit".
  const std::string id = FieldId(form, name.empty() ? "submit" : name);
  if (name.empty()) {
    html.Element("button",
                 {{"type", "submit"}, {"id", id}, {"class", danger ? "danger" : "primary"}}, label);
  } else {
    // A browser sends the name of the pressed button only, so the handler can tell by it which one
    // was used.
    html.Element("button",
                 {{"type", "submit"},
                  {"id", id},
                  {"name", name},
                  {"value", "1"},
                  {"class", danger ? "danger" : "primary"}},
                 label);
  }
}

void Card(Html& html, std::string_view id, std::string_view label, const std::string& figure) {
  auto card = html.Block("div", {{"class", "card"}, {"id", id}});
  html.Element("b", figure);
  html.Element("small", label);
}

void Link(Html& html, const std::string& url, std::string_view text, std::string_view id) {
  // An empty id is left out altogether, as HTML does not allow id="".
  if (id.empty()) {
    html.Element("a", {{"href", url}}, text);
  } else {
    html.Element("a", {{"href", url}, {"id", id}}, text);
  }
}

// Anything but a whole number in range falls back to page 1 instead of an error. per_page must be
// positive, as the bound divides by it.
Paging ReadPaging(const PageRequest& request, int per_page) {
  Paging paging;
  paging.per_page = per_page;
  const std::string text = request.query.Value("page");
  long long page = 1;
  // from_chars skips no blanks and takes no "+", and it stops at the first character that is no
  // digit; the comparison of end below therefore refuses "3x".
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), page);
  // The upper bound keeps Skip small and free of overflow: with 50 per page the last page accepted
  // is 20000000, which skips 999999950 rows.
  if (error == std::errc() && end == text.data() + text.size() && page >= 1 &&
      page <= 1000000000LL / per_page) {
    paging.page = page;
  }
  return paging;
}

void PagerLinks(Html& html, std::string_view path,
                const std::vector<std::pair<std::string, std::string>>& query, const Paging& paging,
                bool has_more) {
  const auto page_url = [&](long long page) {
    // Works on a copy, so each link starts from the caller's query. That query should hold no
    // "page" itself, because this one is appended and does not replace it.
    std::vector<std::pair<std::string, std::string>> with = query;
    with.emplace_back("page", std::to_string(page));
    return PageUrl(path, with);
  };
  auto pager = html.Block("p", {{"class", "pager"}, {"id", "pager"}});
  // Page 1 has nothing before it, so neither link is written.
  if (paging.page > 1) {
    Link(html, page_url(1), "First", "pager-first");
    html.Text(" ");
    Link(html, page_url(paging.page - 1), "Previous", "pager-previous");
    html.Text(" ");
  }
  html.Element("span", {{"class", "muted"}}, "page " + std::to_string(paging.page));
  // The total is not known here, only whether one more page exists, hence there is no link to a
  // last page.
  if (has_more) {
    html.Text(" ");
    Link(html, page_url(paging.page + 1), "Next", "pager-next");
  }
}

}  // namespace ludora

// The pieces every console page is made of: the shared layout (head, navigation for the
// account, the flash message, the title), forms that change something (each carries its
// session's form token), labelled fields with stable ids for the browser tests, tables,
// and paging. Every page works without JavaScript: links and forms only.
//
// Ids: a form's fields are "FORM-NAME" (the form "login" has "login-name",
// "login-password" and the button "login-submit"), so that a test can drive a page by
// ids that stay put.
//
// Plain functions of the request being served.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/html.h"
#include "console/page.h"

namespace ludora {

// The whole page: body inside the layout, with title as its heading and the session's
// flash above it.
PageReply PageWith(const PageRequest& request, std::string_view title, const Html& body,
                   int status = 200);

// A page that says what went wrong (404, 403, 503...), in the layout when someone is
// signed in.
PageReply ErrorPage(const PageRequest& request, int status, std::string_view title,
                    std::string_view message);
PageReply NotFoundPage(const PageRequest& request);

// A paragraph of the page's own message: error, or success (ok).
void Notice(Html& html, std::string_view text, bool error);

// <form method="post" action=action id=id> with the hidden form token, closed when the
// scope ends. multipart: for a form with file inputs (enctype multipart/form-data).
[[nodiscard]] Html::Scope PostForm(Html& html, const PageRequest& request, std::string_view action,
                                   std::string_view id, bool multipart = false);
// A form that only reads (a filter): GET, no token.
[[nodiscard]] Html::Scope GetForm(Html& html, std::string_view action, std::string_view id);

// How a field is written: FieldOptions().Type("password").Required().Most(64).
struct FieldOptions {
  std::string_view type = "text";  // text, password, number, date, hidden, ...
  bool required = false;
  int most_characters = 0;  // maxlength; 0 none
  std::string_view placeholder;
  std::string_view autocomplete;
  std::string_view hint;  // a line of help below the field

  FieldOptions& Type(std::string_view value) {
    type = value;
    return *this;
  }
  FieldOptions& Required() {
    required = true;
    return *this;
  }
  FieldOptions& Most(int characters) {
    most_characters = characters;
    return *this;
  }
  FieldOptions& Placeholder(std::string_view value) {
    placeholder = value;
    return *this;
  }
  FieldOptions& Autocomplete(std::string_view value) {
    autocomplete = value;
    return *this;
  }
  FieldOptions& Hint(std::string_view value) {
    hint = value;
    return *this;
  }
};

// A labelled input "FORM-NAME" with value.
void TextField(Html& html, std::string_view form, std::string_view label, std::string_view name,
               std::string_view value, const FieldOptions& options = {});
// A labelled textarea.
void TextArea(Html& html, std::string_view form, std::string_view label, std::string_view name,
              std::string_view value, int most_characters);
void HiddenField(Html& html, std::string_view name, std::string_view value);

struct Choice {
  std::string value;
  std::string label;
  bool selected = false;
};
// A labelled select "FORM-NAME"; multiple sends every chosen value under name.
void SelectField(Html& html, std::string_view form, std::string_view label, std::string_view name,
                 const std::vector<Choice>& choices, bool multiple = false);
// A submit button "FORM-submit" (or "FORM-NAME" when name is given, sending name=1).
void SubmitButton(Html& html, std::string_view form, std::string_view label,
                  std::string_view name = {}, bool danger = false);

// A figure with its label, such as the dashboard's count of competitions; cards stand in a
// <div class="cards">.
void Card(Html& html, std::string_view id, std::string_view label, const std::string& figure);

// A link.
void Link(Html& html, const std::string& url, std::string_view text, std::string_view id = {});

// Paging through a listing: which page is asked for ("page", from 1).
struct Paging {
  long long page = 1;
  int per_page = 50;
  long long Skip() const { return (page - 1) * per_page; }
};
Paging ReadPaging(const PageRequest& request, int per_page);
// "Newer" and "Older" (or previous/next) links around page, keeping the listing's other
// query values; has_more: a page follows this one (read one row more than shown).
void PagerLinks(Html& html, std::string_view path,
                const std::vector<std::pair<std::string, std::string>>& query, const Paging& paging,
                bool has_more);

}  // namespace ludora

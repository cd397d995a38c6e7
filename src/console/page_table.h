// The console's page table: every page, each a method and a path beside who may use it
// and its handler (console/page_table.cc). The listener looks a request up here and
// checks, before the handler runs, everything the row asks (console/console_listener.h).
//
// Adding a page (one row and one handler file):
//   1. Write src/console/pages/NAME_page.cc (tests in tests/console/), opening with a
//      comment on what the page is for, with its handler:
//          PageReply ShowThing(PageRequest& request, const ConsoleContext& context);
//      Build the page with console/layout.h (PageWith for the shared layout and
//      navigation, PostForm for every form that changes something: it carries the form
//      token, without which the listener refuses the POST; TextField and the other fields;
//      paging), and escape nothing by hand: console/html.h does it for every insertion.
//      Use request.Database() for the database, request.Audit(...) for every change and
//      every view that must be accounted for (in the change's own transaction), and
//      answer with PageWith(...), Redirect(path, flash) after a change, or
//      ErrorPage(...). A page of one competition reads request.competition (the listener
//      has checked the account may see it; a competition that does not exist is the
//      handler's 404). An upload is request.form.Files("field") (bytes and Content-Type
//      of each file; request.Body() and request.ContentType() for the whole body);
//      console.max_upload_mb bounds it. An export answers with PageReply::stream;
//      FileAnswer (page.h) sends one that was written to a file first. The enrollment
//      and money functions take request.AuditTo(session) as their audit writer.
//   2. Declare the handler above the table in page_table.cc and add its row:
//          {"GET", "/competition/things", Access::kCompetition, ShowThing, "Things"},
//      A GET row with a title is linked from the navigation bar (kSignedIn and kAdmin
//      pages, the latter for admins only) or from each competition's overview
//      (kCompetition pages, with "c" and "list" in the link). Nothing else changes.
//
// Who may use a page (Access): kAnyone, kSignedIn, kCompetition (an admin, or an
// organiser whose account names the competition "c" of the query or the form), kAdmin.
// Anyone else gets 404, as if it did not exist. A POST of any row but kAnyone must carry
// the session's form token ("csrf"); the login form carries its own.
#pragma once

#include <span>
#include <string_view>

#include "console/console_context.h"
#include "console/page.h"

namespace ludora {

using PageHandler = PageReply (*)(PageRequest& request, const ConsoleContext& context);

struct PageRoute {
  std::string_view method;  // "GET" or "POST"
  std::string_view path;    // matched exactly: "/competition/edit"
  Access access;
  PageHandler handler;
  // A GET page's title, to be linked from the navigation or the competition's overview;
  // empty for pages reached otherwise.
  std::string_view title = {};
};

// The console's pages, in the order the navigation lists them.
std::span<const PageRoute> ConsolePages();

// The row for method and path; null when there is none, and then *path_known says
// whether another method has the path (405 rather than 404).
const PageRoute* FindPage(std::span<const PageRoute> pages, std::string_view method,
                          std::string_view path, bool* path_known);

// Whether an account of role may use a page of access at all (a page of one competition
// is then still checked against the account's competitions).
bool RoleMayUse(Access access, Role role);

}  // namespace ludora

// One console page's request and answer, as its handler sees them. The listener has
// checked everything the route table asks before the handler runs: the account may use
// the page, a form that changes anything carries its session's form token, and a
// page of one competition names one the account may see. The handler reads the request,
// does its work on the request's database session, writes the audit log, and answers
// with a page, a redirect (with a message for the page it leads to), bytes of its own
// type, or a stream.
//
// A PageRequest belongs to the one thread that serves it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "console/audit.h"
#include "console/audit_event.h"
#include "console/console_time.h"
#include "console/form_data.h"
#include "console/sessions.h"
#include "data/db_pool.h"
#include "net/socket_address.h"
#include "server/http_request.h"

namespace ludora {

// Who may use a page. Anyone who may not gets 404, as if the page did not exist; a
// visitor without a session is sent to the login page instead.
enum class Access {
  kAnyone,       // no login needed: the login page, the style sheet
  kSignedIn,     // any account
  kCompetition,  // an admin, or an organiser whose account names the competition in "c"
  kAdmin,        // admins only
};

class PageRequest {
 public:
  PageRequest(const HttpRequest& http, DbPool& databases) : http_(http), databases_(databases) {}
  PageRequest(const PageRequest&) = delete;
  PageRequest& operator=(const PageRequest&) = delete;

  const HttpRequest& Http() const { return http_; }
  // The request's body, as it came (an upload's bytes), and its Content-Type.
  std::string_view Body() const { return http_.body; }
  std::string_view ContentType() const { return http_.Header("Content-Type"); }

  // The values of the target's query, and of the form a POST sent (its files too).
  FormData query;
  FormData form;
  // The value of name in the form, or else in the query: what a page of one competition
  // reads "c" with, whether it was linked to or posted.
  std::string Value(std::string_view name) const {
    return form.Has(name) ? form.Value(name) : query.Value(name);
  }

  // The client, as a trusted proxy names it, and how the audit log writes it.
  CSocketAddress client;
  std::string address;
  // When the request is served, by the console's clock.
  ConsoleTime now;

  // The account signed in; null on a page anyone may use when nobody is.
  const SignedIn* account = nullptr;
  bool IsAdmin() const { return account != nullptr && account->role == Role::kAdmin; }
  // The form token every form that changes something carries ("csrf"); the login
  // form's own before there is a session.
  std::string form_token;
  // For a page of one competition: its name, as the request gave it in "c".
  std::string competition;

  // A database session for the request, the same one for all of its work; null when
  // none can be had (the pool's wait ran out, or the database is down).
  PooledSession* Database();

  // Adds an entry to the audit log as this request's account from its address, on
  // session (inside the caller's transaction, when it has one). False when it failed.
  bool Audit(PooledSession& session, std::string action, std::string competition_name = "",
             std::string row = "", std::string detail = "") const;
  // The same entry, for a function that writes it in its change's transaction.
  AuditStep AuditOf(std::string action, std::string competition_name = "", std::string row = "",
                    std::string detail = "") const;
  // The audit log as the enrollment and money functions write it (console/audit_event.h):
  // each event an entry of this request's account from its address, on session. Valid
  // while the request and session are.
  AuditWriter AuditTo(PooledSession& session) const;

 private:
  const HttpRequest& http_;
  DbPool& databases_;
  std::optional<PooledSession> session_;
  bool tried_ = false;
};

// What a handler answers.
struct PageReply {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // Set-Cookie, Retry-After, ...
  // Set: the answer is 303 See Other to this path of the console, and flash (if any) is
  // shown once on the page it leads to.
  std::string redirect;
  std::string flash;
  bool flash_is_error = false;
  // Set: the answer is written by stream on the connection's own socket (blocking, on the
  // listener's thread), instead of body: for an export too large to hold. It must write
  // a whole HTTP answer and may take as long as its client reads.
  std::function<void(UniqueFd socket)> stream;
};

// A redirect to path, with a message for the page it leads to.
PageReply Redirect(std::string path, std::string flash = "", bool is_error = false);

// A download of the first size bytes of file, as content_type with headers (a
// Content-Disposition), answered through stream: the listener's thread sends it at the
// pace its client reads, and cuts a client that takes nothing for 30 s or reads slower
// than 8 KiB/s on the whole. For what a page has written to a file of its own first (an
// export), so that no memory holds it and the page's database session is back in the
// pool before a slow client begins.
PageReply FileAnswer(UniqueFd file, uint64_t size, std::string content_type,
                     std::vector<std::pair<std::string, std::string>> headers);

}  // namespace ludora

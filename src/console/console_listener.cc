// The console's request course: page, session, access, form token, handler, answer. Every
// refusal happens before the handler runs, so a handler never sees a request it must not
// serve, and a refused POST changes nothing.
#include "console/console_listener.h"

#include <chrono>
#include <exception>

#include "base/header_text.h"
#include "console/cookies.h"
#include "console/credentials.h"
#include "console/layout.h"
#include "net/listen_socket.h"

namespace ludora {
namespace {

// Page loads are short; a few uploads or exports at once are what an event's staff make.
constexpr int kConsoleThreads = 8;
// From the accept to the whole head, and to a body without one; a body earns more time
// by its size at kLeastBodyRate. Behind the TLS front the body comes at the speed of
// this machine, since nginx reads it whole first.
constexpr auto kRequestDeadline = std::chrono::seconds(10);
constexpr size_t kLeastBodyRate = 128 * 1024;

// Only the console's own style sheet (and, should pages ever use one, its own script)
// may be loaded; forms post only to the console; no other site may frame a page.
constexpr const char* kContentPolicy =
    "default-src 'none'; style-src 'self'; script-src 'self'; img-src 'self' data:; "
    "form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

bool IsFormType(std::string_view content_type, std::string_view type) {
  const std::string_view bare = content_type.substr(0, content_type.find(';'));
  return SameHeaderWord(TrimHeaderValue(bare), type);
}

// The local path a login may go on to: a path of this console, never another site's
// ("//elsewhere", "/\elsewhere").
std::string LocalPath(const std::string& next) {
  if (!next.starts_with("/") || next.starts_with("//") || next.starts_with("/\\")) return "/";
  for (char ch : next) {
    if (static_cast<unsigned char>(ch) < 0x20) return "/";
  }
  return next;
}

HttpReply Answered(PageReply page) {
  HttpReply reply;
  if (page.stream) {
    reply.take_over = std::move(page.stream);
    return reply;
  }
  reply.answer.status = page.status;
  reply.answer.content_type = std::move(page.content_type);
  reply.answer.body = std::move(page.body);
  bool cache_set = false;
  for (auto& [name, value] : page.headers) {
    cache_set = cache_set || SameHeaderWord(name, "Cache-Control");
    reply.answer.headers.emplace_back(std::move(name), std::move(value));
  }
  if (!page.redirect.empty()) reply.answer.headers.emplace_back("Location", page.redirect);
  // Pages show participants and accounts: nothing of them is kept by a browser or a cache.
  if (!cache_set) reply.answer.headers.emplace_back("Cache-Control", "no-store");
  reply.answer.headers.emplace_back("Content-Security-Policy", kContentPolicy);
  reply.answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
  reply.answer.headers.emplace_back("Referrer-Policy", "same-origin");
  return reply;
}

std::string AllowedMethods(std::span<const PageRoute> pages, std::string_view path) {
  std::string allowed;
  for (const PageRoute& page : pages) {
    if (page.path == path) allowed += (allowed.empty() ? "" : ", ") + std::string(page.method);
  }
  return allowed;
}

}  // namespace

ConsoleListener::ConsoleListener(const ServerConfig& server, ConsoleContext context,
                                 std::span<const PageRoute> pages)
    : server_(server),
      context_(std::move(context)),
      pages_(pages),
      trusted_(server.trusted_proxies) {}

ConsoleListener::~ConsoleListener() { Stop(); }

SessionLimits ConsoleListener::Limits() const { return SessionLimitsFor(context_.console); }

bool ConsoleListener::HostAllowed(std::string_view host) const {
  for (const std::string& name : hosts_) {
    if (SameHeaderWord(name, host)) return true;
  }
  return false;
}

bool ConsoleListener::Start(std::string* error) {
  InitCredentials();
  std::string address;
  int port = 0;
  if (!SplitListenAddress(context_.console.listen, &address, &port)) {
    *error = "console.listen: no port in \"" + context_.console.listen + "\"";
    return false;
  }
  hosts_ = {"localhost", address.empty() ? "0.0.0.0" : address};
  const std::string& names = context_.console.hosts;
  for (size_t start = 0; !names.empty() && start <= names.size();) {
    const size_t comma = std::min(names.find(',', start), names.size());
    hosts_.push_back(names.substr(start, comma - start));
    start = comma + 1;
  }
  HttpListenerSettings settings;
  settings.name = "console.listen";
  settings.listen = context_.console.listen;
  settings.limits.max_connections = kMostConnections;
  settings.limits.at_bound = LoopLimits::AtBound::kShedOldestReading;
  settings.limits.request_deadline = kRequestDeadline;
  settings.http.max_body = static_cast<size_t>(context_.console.max_upload_mb) << 20;
  settings.http.chunked = false;
  settings.body_bytes_per_s = kLeastBodyRate;
  settings.threads = kConsoleThreads;
  settings.send_timeout_s = server_.send_timeout_s;
  settings.host_allowed = [this](std::string_view host) { return HostAllowed(host); };
  settings.trusted_proxies = &trusted_;
  settings.log = &context_.log;
  settings.where = "控制台：";
  settings.log_client_failures = false;
  http_ = std::make_unique<HttpListener>(
      std::move(settings), [this](const HttpRequest& request, const CSocketAddress& client) {
        return Answer(request, client);
      });
  if (!http_->Start(error)) {
    http_.reset();
    return false;
  }
  return true;
}

void ConsoleListener::Stop() {
  if (http_) http_->Stop();
}

HttpReply ConsoleListener::Answer(const HttpRequest& request, const CSocketAddress& client) {
  PageRequest page(request, context_.databases);
  page.client = client;
  page.address = client.DottedAddress();
  page.now = context_.clock();
  page.query = FormData::FromUrlEncoded(request.query);
  const CookieRules cookies{context_.console.secure_cookies, 0};

  bool path_known = false;
  const PageRoute* route = FindPage(pages_, request.method, request.path, &path_known);

  // Who is signed in. A page anyone may use is served even while the database is away.
  const std::string token = CookieValue(request.Header("Cookie"), SessionCookieName(cookies));
  SignedIn signed_in;
  SessionState state = SessionState::kNone;
  const bool open_page = route != nullptr && route->access == Access::kAnyone;
  if (!token.empty()) {
    PooledSession* database = page.Database();
    state = database != nullptr ? FindSession(*database, token, page.now, Limits(), &signed_in)
                                : SessionState::kDatabaseFailed;
    if (state == SessionState::kDatabaseFailed && !open_page) {
      return Answered(ErrorPage(page, 503, "The database does not answer",
                                "The console cannot reach its database just now; try again in "
                                "a moment."));
    }
  }
  if (state == SessionState::kActive) {
    page.account = &signed_in;
    page.form_token = FormToken(token);
  } else {
    page.form_token = CookieValue(request.Header("Cookie"), LoginCookieName(cookies));
  }

  if (route == nullptr) {
    if (!path_known) return Answered(NotFoundPage(page));
    PageReply refused = ErrorPage(page, 405, "Not allowed", "This page does not take that method.");
    refused.headers.emplace_back("Allow", AllowedMethods(pages_, request.path));
    return Answered(std::move(refused));
  }
  if (route->access != Access::kAnyone && page.account == nullptr) {
    // Nothing is done for a visitor without a session: to the login page, and back here
    // afterwards when this was a page to look at.
    std::string login_url = "/login";
    if (request.method == "GET") {
      login_url = state == SessionState::kEnded
                      ? PageUrl("/login", {{"next", request.target}, {"ended", "1"}})
                      : PageUrl("/login", {{"next", request.target}});
    }
    PageReply login = Redirect(login_url);
    if (!token.empty())
      login.headers.emplace_back("Set-Cookie", ClearCookie(SessionCookieName(cookies), cookies));
    return Answered(std::move(login));
  }
  if (page.account != nullptr && !RoleMayUse(route->access, page.account->role)) {
    return Answered(NotFoundPage(page));
  }

  if (request.method == "POST") {
    const std::string_view type = request.Header("Content-Type");
    if (IsFormType(type, "multipart/form-data")) {
      std::optional<FormData> form = FormData::FromMultipart(request.body, type);
      if (!form) {
        return Answered(ErrorPage(page, 400, "The form could not be read",
                                  "The browser sent a form the console cannot read."));
      }
      page.form = std::move(*form);
    } else {
      page.form = FormData::FromUrlEncoded(request.body);
    }
    if (page.form_token.empty() || !SameSecret(page.form.Value("csrf"), page.form_token)) {
      return Answered(ErrorPage(page, 403, "The form has expired",
                                "This form was not sent from a page of this session (it may "
                                "have been open too long, or come from another site). Nothing "
                                "was changed: open the page again and send it anew."));
    }
  }

  if (route->access == Access::kCompetition) {
    page.competition = page.Value("c");
    if (page.competition.empty()) return Answered(NotFoundPage(page));
    if (!page.IsAdmin()) {
      PooledSession* database = page.Database();
      const std::optional<bool> mine =
          database != nullptr
              ? AccountHasCompetition(*database, page.account->name, page.competition)
              : std::nullopt;
      if (!mine) {
        return Answered(ErrorPage(page, 503, "The database does not answer",
                                  "The console cannot reach its database just now."));
      }
      // Another organiser's competition is, to this one, a competition that does not exist.
      if (!*mine) return Answered(NotFoundPage(page));
    }
  }

  PageReply reply;
  try {
    reply = route->handler(page, context_);
  } catch (const std::exception&) {
    reply = ErrorPage(page, 500, "Something failed", "The page could not be made.");
  }

  if (page.account != nullptr) {
    PooledSession* database = page.Database();
    if (!reply.redirect.empty() && !reply.flash.empty() && database != nullptr) {
      SetFlash(*database, page.account->token_hash,
               (reply.flash_is_error ? "!" : "") + reply.flash);
    } else if (reply.redirect.empty() && !page.account->flash.empty() && database != nullptr &&
               reply.content_type.starts_with("text/html")) {
      SetFlash(*database, page.account->token_hash, "");  // it has been shown
    }
  }
  if (!reply.redirect.empty()) reply.redirect = LocalPath(reply.redirect);
  return Answered(std::move(reply));
}

}  // namespace ludora

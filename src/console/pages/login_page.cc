// Logging in and out. The login form carries a token of its own (a cookie of the login
// page and the same value in the form), so that no other site can log a browser in; a
// name and a password that match start a session, and its token goes into the session
// cookie. Failed logins are counted in the database and throttled (login_throttle.h),
// written to the audit log and to the error log; the answer to a wrong password never
// tells whether the name exists.
#include <string>

#include "console/accounts.h"
#include "console/audit.h"
#include "console/cookies.h"
#include "console/credentials.h"
#include "console/field_text.h"
#include "console/layout.h"
#include "console/login_throttle.h"
#include "console/page_table.h"

namespace ludora {
namespace {

// Serves the login form, checks a name and password against the database, and ends sessions.
// ShowLogin hands the browser a form token and draws the form. LogIn asks the throttle first, then
// reads the password hash, and only after a match reads the account and starts a session. A
// throttled or failed login comes back to the same LoginForm with its own status, while a database
// that fails on the way gives a 503 page. LogOut ends the session in the database before it clears
// the cookie.
constexpr std::string_view kLabel = "登录失败";
constexpr std::string_view kWhere = "控制台：";
constexpr long long kSessionCookieSeconds = 12 * 60 * 60;

// Set and clear both take a cookie's name from these rules, so build the rules here in both
// places: a cookie cleared under other rules might not be the one that was set.
CookieRules Rules(const ConsoleContext& context, long long max_age_s = 0) {
  return CookieRules{context.console.secure_cookies, max_age_s};
}

PageReply LoginForm(const PageRequest& request, int status, std::string_view name,
                    std::string_view message, bool error) {
  Html body;
  if (!message.empty()) Notice(body, message, error);
  {
    auto form = PostForm(body, request, "/login", "login");
    // "next" travels in the form, so the page to go to after login survives refused attempts. The
    // typed name is put back too, the password never.
    HiddenField(body, "next", request.Value("next"));
    TextField(body, "login", "Name", "name", name,
              FieldOptions().Required().Most(64).Autocomplete("username"));
    TextField(body, "login", "Password", "password", "",
              FieldOptions().Type("password").Required().Autocomplete("current-password"));
    SubmitButton(body, "login", "Log in");
  }
  return PageWith(request, "Log in", body, status);
}

PageReply DatabaseAway(const PageRequest& request) {
  return ErrorPage(request, 503, "The database does not answer",
                   "The console cannot reach its database just now; try again in a moment.");
}

// Counts, records and answers a login that failed.
PageReply Failed(PageRequest& request, const ConsoleContext& context, PooledSession& database,
                 const std::string& name, const std::string& address) {
  // The throttle counts the address as ThrottledAddress gave it, the same key LoginWait reads. The
  // audit entry and the log keep request.address and at most 64 characters of the name, which the
  // form's own limit does not guarantee.
  NoteLoginFailure(database, name, address, request.now);
  WriteAudit(database, {CutText(name, 64), request.address, "login-failed", "", "", ""},
             request.now);
  context.log.LogFailure(
      kLabel, kWhere,
      "wrong name or password for \"" + CutText(name, 64) + "\" from " + request.address);
  return LoginForm(request, 403, name, "Wrong name or password.", true);
}

}  // namespace

PageReply ShowLogin(PageRequest& request, const ConsoleContext& context) {
  if (request.account != nullptr) return Redirect("/");
  std::string message;
  if (request.query.Value("ended") == "1") message = "Your session has ended: log in again.";
  if (request.query.Value("out") == "1") message = "You have logged out.";
  // The login form's token: kept while the browser has one, so that two tabs of the login
  // page both work.
  std::vector<std::pair<std::string, std::string>> cookies;
  // A token is made here just to compare lengths: a missing token, or one of another length, is
  // replaced. This must come before LoginForm, which draws its form from the request.
  if (request.form_token.size() != NewSessionToken().size()) {
    request.form_token = NewSessionToken();
    cookies.emplace_back("Set-Cookie", SetCookie(LoginCookieName(Rules(context)),
                                                 request.form_token, Rules(context)));
  }
  PageReply reply = LoginForm(request, 200, "", message, false);
  reply.headers = std::move(cookies);
  return reply;
}

PageReply LogIn(PageRequest& request, const ConsoleContext& context) {
  const std::string name = TrimBlanks(request.form.Value("name"));
  const std::string password = request.form.Value("password");
  PooledSession* database = request.Database();
  if (database == nullptr) return DatabaseAway(request);
  const std::string address = ThrottledAddress(request.client);

  // Asked before the password hash is read, so a throttled login is refused even with the right
  // password. It is audited and logged but not counted as another failure.
  const std::optional<std::chrono::seconds> wait = LoginWait(*database, name, address, request.now);
  if (!wait) return DatabaseAway(request);
  if (wait->count() > 0) {
    WriteAudit(*database, {CutText(name, 64), request.address, "login-throttled", "", "", ""},
               request.now);
    context.log.LogFailure(kLabel, kWhere,
                           "too many failed logins for \"" + CutText(name, 64) + "\" or from " +
                               request.address + ": refused without a check");
    // Rounded up, so the text never promises too short a wait: 61 seconds give (61 + 59) / 60 = 2
    // minutes, 60 give 1. Retry-After keeps the exact seconds.
    const long long minutes = (wait->count() + 59) / 60;
    PageReply reply = LoginForm(request, 429, name,
                                "Too many failed logins for this name or from this address: wait " +
                                    std::to_string(minutes) +
                                    (minutes == 1 ? " minute" : " minutes") + ", then try again.",
                                true);
    reply.headers.emplace_back("Retry-After", std::to_string(wait->count()));
    return reply;
  }

  std::string hash;
  const AccountResult found = ReadPasswordHash(*database, name, &hash);
  if (found == AccountResult::kDatabaseFailed) return DatabaseAway(request);
  // An unknown name ends in the same Failed as a wrong password, with the same status and words.
  if (found == AccountResult::kMissing) {
    CheckNoPassword(password);
    return Failed(request, context, *database, name, address);
  }
  if (!PasswordMatches(hash, password)) return Failed(request, context, *database, name, address);

  // From here on the account's stored name is used, not the one typed. Any result but kDone, a
  // missing account too, ends without a session.
  Account account;
  if (ReadAccount(*database, name, &account) != AccountResult::kDone) return DatabaseAway(request);
  const ConsoleTime now = request.now;
  const std::optional<std::string> token = StartSession(*database, account.name, request.address,
                                                        now, SessionLimitsFor(context.console));
  if (!token) return DatabaseAway(request);
  WriteAudit(*database, {account.name, request.address, "login", "", "", ""}, now);
  const std::string next = request.form.Value("next");
  PageReply reply = Redirect(next.empty() ? "/" : next);
  reply.headers.emplace_back("Set-Cookie", SetCookie(SessionCookieName(Rules(context)), *token,
                                                     Rules(context, kSessionCookieSeconds)));
  reply.headers.emplace_back("Set-Cookie",
                             ClearCookie(LoginCookieName(Rules(context)), Rules(context)));
  return reply;
}

PageReply LogOut(PageRequest& request, const ConsoleContext& context) {
  PooledSession* database = request.Database();
  // request.account is used without a check, so this page needs a logged-in request. If the
  // session cannot be ended the cookie stays, and the browser is not told it has logged out while
  // the session may still live.
  if (database == nullptr || !EndSession(*database, request.account->token_hash)) {
    return DatabaseAway(request);
  }
  request.Audit(*database, "logout");
  PageReply reply = Redirect("/login?out=1");
  reply.headers.emplace_back("Set-Cookie",
                             ClearCookie(SessionCookieName(Rules(context)), Rules(context)));
  return reply;
}

}  // namespace ludora

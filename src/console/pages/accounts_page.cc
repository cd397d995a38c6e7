// The accounts, for admins: who may log in, as an admin or as an organiser of the
// competitions named on the account; a new account, a changed role or set of
// competitions, a new password (which ends the account's sessions), a removal. An admin
// cannot remove or demote their own account, and the last admin stays, so the console
// never locks itself out. `ludora user` does the same from the command line.
#include <set>

#include "console/accounts.h"
#include "console/catalogue.h"
#include "console/credentials.h"
#include "console/field_text.h"
#include "console/layout.h"
#include "console/page_table.h"

namespace ludora {
namespace {

// Answers for a session that could not be had or a query that failed. Its text says that nothing
// was changed, so a handler may return it only while that holds.
PageReply DatabaseAway(const PageRequest& request) {
  return ErrorPage(request, 503, "The database does not answer",
                   "The console cannot reach its database just now: nothing was changed.");
}

// Every competition name of both lists, once each.
std::optional<std::vector<std::string>> CompetitionNames(PooledSession& database) {
  const std::optional<std::vector<Competition>> competitions = ListCompetitions(database);
  // Kept apart from an empty list: null means the read failed, while a console without
  // competitions gives an empty vector and its pages still show.
  if (!competitions) return std::nullopt;
  // The set drops repeats and sorts: Lake, Hill, Lake comes out as Hill, Lake. The order is by
  // bytes, so capitals come before small letters.
  std::set<std::string> names;
  for (const Competition& competition : *competitions) names.insert(competition.name);
  return std::vector<std::string>(names.begin(), names.end());
}

// The role and competition fields that the new-account form and the edit form share. The choices
// come from all, and chosen only marks them: a chosen name that is not in all gets no choice, so
// the next save leaves it out.
void AccessFields(Html& html, std::string_view form, const std::vector<std::string>& all, Role role,
                  const std::vector<std::string>& chosen) {
  SelectField(html, form, "Role", "role",
              {{"organiser", "organiser: the competitions chosen below", role == Role::kOrganiser},
               {"admin", "admin: everything", role == Role::kAdmin}});
  std::vector<Choice> choices;
  for (const std::string& name : all) {
    const bool selected = std::find(chosen.begin(), chosen.end(), name) != chosen.end();
    choices.push_back({name, name, selected});
  }
  // The field can be posted several times, once for each name picked, which is why the handlers
  // read it with Values and not Value.
  SelectField(html, form, "Competitions (an organiser's)", "competitions", choices, true);
}

// Both fields are filled with an empty value, so a refused form comes back without the password
// and it has to be typed again. PostedPasswordProblem reads them by the names given here.
void PasswordFields(Html& html, std::string_view form) {
  TextField(html, form, "Password", "password", "",
            FieldOptions()
                .Type("password")
                .Required()
                .Autocomplete("new-password")
                .Hint("At least 10 characters."));
  TextField(html, form, "The password again", "again", "",
            FieldOptions().Type("password").Required().Autocomplete("new-password"));
}

// The message for a result other than kDone; callers deal with kDone first, since here it would
// read as a database failure. unknown is used for kUnknownCompetition alone, so a caller that
// cannot get that result may pass an empty string.
std::string ResultText(AccountResult result, const std::string& name, const std::string& unknown) {
  switch (result) {
    case AccountResult::kExists:
      return "An account called " + name + " exists already.";
    case AccountResult::kMissing:
      return "There is no account called " + name + ".";
    case AccountResult::kUnknownCompetition:
      return "There is no competition called " + unknown + ".";
    case AccountResult::kLastAdmin:
      return name + " is the last admin: make another admin first.";
    default:
      return "The database failed: nothing was changed.";
  }
}

// Goes with ResultText, and the two must cover the same results. A taken name and the last admin
// are 409, because the request is well formed but clashes with the accounts as they stand. A
// result without a case of its own becomes 503.
int StatusOf(AccountResult result) {
  switch (result) {
    case AccountResult::kMissing:
      return 404;
    case AccountResult::kExists:
    case AccountResult::kLastAdmin:
      return 409;
    case AccountResult::kUnknownCompetition:
      return 400;
    default:
      return 503;
  }
}

// A posted password that may be stored, or the message why not.
std::string PostedPasswordProblem(const FormData& form) {
  // An empty answer means that the password may be stored. It is compared as typed, blanks
  // included, unlike the account name, which is trimmed first.
  if (form.Value("password") != form.Value("again")) return "The two passwords differ.";
  return PasswordProblem(form.Value("password"));
}

// The detail of the audit entry. For an organiser of Hill and Lake it is the role followed by ",
// Hill, Lake". For an admin the competitions are left out even if some were posted, as an admin's
// access does not depend on them.
std::string AccessSummary(Role role, const std::vector<std::string>& competitions) {
  std::string summary = "role " + std::string(RoleName(role));
  if (role == Role::kOrganiser) {
    for (const std::string& competition : competitions) summary += ", " + competition;
  }
  return summary;
}

// The list with the new-account form below it, used for the plain page and for a refused POST.
// typed is null on a plain visit; after a refusal it holds what was posted, so that the form keeps
// the name, role and competitions.
PageReply AccountsPage(PageRequest& request, int status, std::string_view message,
                       const Account* typed) {
  PooledSession* database = request.Database();
  // Without a session both reads are skipped and stay null, so the one check below covers a
  // missing session and either failed query.
  const std::optional<std::vector<Account>> accounts =
      database != nullptr ? ListAccounts(*database) : std::nullopt;
  const std::optional<std::vector<std::string>> names =
      database != nullptr ? CompetitionNames(*database) : std::nullopt;
  if (!accounts || !names) return DatabaseAway(request);
  Html body;
  if (!message.empty()) Notice(body, message, true);
  {
    auto table = body.Block("table", {{"id", "accounts"}});
    {
      auto head = body.Block("tr");
      for (const char* title : {"Name", "Role", "Competitions", "Since"}) body.Element("th", title);
    }
    for (const Account& account : *accounts) {
      auto row = body.Block("tr");
      {
        auto cell = body.Block("td");
        Link(body, PageUrl("/account", {{"name", account.name}}), account.name);
      }
      body.Element("td", RoleName(account.role));
      std::string competitions;
      for (const std::string& competition : account.competitions) {
        competitions += (competitions.empty() ? "" : ", ") + competition;
      }
      // An admin shows as "all" whatever names the account holds.
      body.Element("td", account.role == Role::kAdmin ? "all" : competitions);
      // A stored time that cannot be parsed is shown as its raw text instead of failing the page.
      const std::optional<ConsoleTime> since = FromUtcText(account.created_at);
      body.Element("td", since ? LocalTimeText(*since) : account.created_at);
    }
  }
  body.Element("h2", {{"id", "account-new-title"}}, "New account");
  auto form = PostForm(body, request, "/accounts", "account-new");
  TextField(body, "account-new", "Name", "name", typed ? typed->name : "",
            FieldOptions().Required().Most(64).Autocomplete("off").Hint(
                "No blanks; names compare in any case."));
  AccessFields(body, "account-new", *names, typed ? typed->role : Role::kOrganiser,
               typed ? typed->competitions : std::vector<std::string>{});
  PasswordFields(body, "account-new");
  SubmitButton(body, "account-new", "Add the account");
  return PageWith(request, "Accounts", body, status);
}

// The page of one account, also used to show why a change was refused. It reads the account
// afresh, so after a refusal it shows the stored access, not the posted one. If the account has
// gone meanwhile, the 404 replaces the status and message passed in.
PageReply AccountPage(PageRequest& request, const std::string& name, int status,
                      std::string_view message) {
  PooledSession* database = request.Database();
  if (database == nullptr) return DatabaseAway(request);
  Account account;
  const AccountResult read = ReadAccount(*database, name, &account);
  // Tested before the names are read, so an unknown account is 404 even when the competitions
  // cannot be listed.
  if (read == AccountResult::kMissing) return NotFoundPage(request);
  const std::optional<std::vector<std::string>> names = CompetitionNames(*database);
  if (read != AccountResult::kDone || !names) return DatabaseAway(request);
  // request.account is not null here, because every row that leads to this page is kAdmin.
  const bool yourself = account.name == request.account->name;
  Html body;
  if (!message.empty()) Notice(body, message, true);
  {
    // Access, password and removal are separate forms with paths of their own, each repeating the
    // name in a hidden field, so changing the access needs no password.
    auto form = PostForm(body, request, "/account", "account");
    HiddenField(body, "name", account.name);
    AccessFields(body, "account", *names, account.role, account.competitions);
    SubmitButton(body, "account", "Save the access");
  }
  body.Element("h2", "New password");
  {
    auto form = PostForm(body, request, "/account/password", "account-password");
    HiddenField(body, "name", account.name);
    PasswordFields(body, "account-password");
    body.Element("p", {{"class", "hint"}}, "The account's sessions end.");
    SubmitButton(body, "account-password", "Set the password");
  }
  // Only hides the button. DeleteAccountPage makes the same check, since a POST can be sent
  // without this form.
  if (!yourself) {
    body.Element("h2", "Remove");
    auto form = PostForm(body, request, "/account/delete", "account-delete");
    HiddenField(body, "name", account.name);
    SubmitButton(body, "account-delete", "Remove this account", {}, true);
  }
  Link(body, "/accounts", "All accounts", "account-all");
  return PageWith(request, "Account " + account.name, body, status);
}

// The account a form names in "name", into *account; else the page that says why not.
std::optional<PageReply> ReadPostedAccount(PageRequest& request, Account* account) {
  // On success it returns nullopt, and the request's session is then known to exist: callers rely
  // on this when they use request.Database() again without a null check.
  PooledSession* database = request.Database();
  if (database == nullptr) return DatabaseAway(request);
  const AccountResult read = ReadAccount(*database, request.form.Value("name"), account);
  if (read == AccountResult::kMissing) return NotFoundPage(request);
  if (read != AccountResult::kDone) return DatabaseAway(request);
  return std::nullopt;
}

}  // namespace

PageReply ShowAccounts(PageRequest& request, const ConsoleContext&) {
  return AccountsPage(request, 200, "", nullptr);
}

// Everything that can be judged from the form alone is checked before the database is asked for.
// The first problem found is the one shown: the name, then the password, then the competitions.
PageReply CreateAccountPage(PageRequest& request, const ConsoleContext&) {
  Account account;
  account.name = TrimBlanks(request.form.Value("name"));
  // A role that is missing or not known counts as organiser, the lesser one, so a malformed form
  // cannot create an admin.
  account.role = RoleNamed(request.form.Value("role")).value_or(Role::kOrganiser);
  account.competitions = request.form.Values("competitions");
  std::string problem = AccountNameProblem(account.name);
  if (problem.empty()) problem = PostedPasswordProblem(request.form);
  if (problem.empty() && account.role == Role::kOrganiser && account.competitions.empty()) {
    problem = "An organiser needs at least one competition.";
  }
  if (!problem.empty()) return AccountsPage(request, 400, problem, &account);
  PooledSession* database = request.Database();
  if (database == nullptr) return DatabaseAway(request);
  const std::optional<std::string> hash = HashPassword(request.form.Value("password"));
  // Nothing has been written at this point, so the page's promise that nothing was changed holds.
  if (!hash) return DatabaseAway(request);
  std::string unknown;
  // The audit entry is handed over as a step to be written in the same transaction as the account.
  // A name already taken comes back as kExists, and the form is shown again with 409 and the name
  // still in it.
  const AccountResult added =
      AddAccount(*database, account, *hash, request.now, &unknown,
                 request.AuditOf("account-add", "", account.name,
                                 AccessSummary(account.role, account.competitions)));
  if (added != AccountResult::kDone) {
    return AccountsPage(request, StatusOf(added), ResultText(added, account.name, unknown),
                        &account);
  }
  return Redirect("/accounts", "Added the account " + account.name + ".");
}

PageReply ShowAccountEdit(PageRequest& request, const ConsoleContext&) {
  return AccountPage(request, request.query.Value("name"), 200, "");
}

PageReply SaveAccountPage(PageRequest& request, const ConsoleContext&) {
  const Role role = RoleNamed(request.form.Value("role")).value_or(Role::kOrganiser);
  const std::vector<std::string> competitions = request.form.Values("competitions");
  Account account;
  // The account is read before the access is judged, so an unknown name is 404 whatever else was
  // posted.
  std::optional<PageReply> refused = ReadPostedAccount(request, &account);
  if (refused) return std::move(*refused);
  PooledSession& database = *request.Database();
  const std::string& name = account.name;
  // Stops an admin from demoting themselves even when other admins remain. Whether someone else is
  // the last admin is not decided here but comes back from ChangeAccount as a result.
  if (name == request.account->name && role != Role::kAdmin) {
    return AccountPage(request, name, 409, "You cannot take your own admin role away.");
  }
  if (role == Role::kOrganiser && competitions.empty()) {
    return AccountPage(request, name, 400, "An organiser needs at least one competition.");
  }
  std::string unknown;
  const AccountResult changed = ChangeAccount(
      database, name, role, competitions, &unknown,
      request.AuditOf("account-edit", "", name, AccessSummary(role, competitions)));
  // If the account was removed since it was read, AccountPage finds it missing and answers 404 in
  // place of this message.
  if (changed != AccountResult::kDone) {
    return AccountPage(request, name, StatusOf(changed), ResultText(changed, name, unknown));
  }
  return Redirect(PageUrl("/account", {{"name", name}}), "Saved the access of " + name + ".");
}

PageReply SetAccountPasswordPage(PageRequest& request, const ConsoleContext&) {
  const std::string name = request.form.Value("name");
  const std::string problem = PostedPasswordProblem(request.form);
  // The password is checked before the account is looked up. AccountPage does that lookup, so a
  // bad password for an unknown name still ends in 404.
  if (!problem.empty()) return AccountPage(request, name, 400, problem);
  PooledSession* database = request.Database();
  const std::optional<std::string> hash = HashPassword(request.form.Value("password"));
  if (database == nullptr || !hash) return DatabaseAway(request);
  // Setting one's own password here keeps the session it is set from.
  const std::string keep =
      name == request.account->name ? request.account->token_hash : std::string();
  // keep is the token hash of the session to spare, and is empty when the password is another
  // account's.
  const AccountResult set =
      SetPasswordHash(*database, name, *hash, keep, request.AuditOf("account-password", "", name));
  if (set != AccountResult::kDone) {
    return set == AccountResult::kMissing ? NotFoundPage(request) : DatabaseAway(request);
  }
  return Redirect(PageUrl("/account", {{"name", name}}),
                  "Set a new password for " + name + "; its sessions have ended.");
}

PageReply DeleteAccountPage(PageRequest& request, const ConsoleContext&) {
  Account account;
  std::optional<PageReply> refused = ReadPostedAccount(request, &account);
  if (refused) return std::move(*refused);
  // Checked before RemoveAccount is called, so an admin's own account is refused however many
  // admins there are.
  if (account.name == request.account->name) {
    return AccountPage(request, account.name, 409, "You cannot remove your own account.");
  }
  const AccountResult removed = RemoveAccount(*request.Database(), account.name,
                                              request.AuditOf("account-remove", "", account.name));
  if (removed != AccountResult::kDone) {
    return AccountPage(request, account.name, StatusOf(removed),
                       ResultText(removed, account.name, ""));
  }
  // Leads to the list and not to the account's own page, which would now be 404.
  return Redirect("/accounts", "Removed the account " + account.name + ".");
}

}  // namespace ludora

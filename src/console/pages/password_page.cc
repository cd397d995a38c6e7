// An account's own password: the current one, then the new one twice. The account's
// other sessions end, so a password that was known to someone else lets them in no more.
#include "console/accounts.h"
#include "console/credentials.h"
#include "console/layout.h"
#include "console/page_table.h"

namespace ludora {
namespace {

// Serves the form and the change of a signed-in account's own password. The plain page and the
// pages that refuse an input are built by PasswordForm, which writes the three fields empty, so
// typed passwords are not sent back. The change reads the stored hash, checks the current password
// against it, then checks the new one, and only then hashes and stores it. Each step returns on
// its own failure, so nothing is written before the last one.
PageReply PasswordForm(const PageRequest& request, int status, std::string_view message) {
  Html body;
  if (!message.empty()) Notice(body, message, true);
  auto form = PostForm(body, request, "/password", "password");
  TextField(body, "password", "Current password", "current", "",
            FieldOptions().Type("password").Required().Autocomplete("current-password"));
  TextField(body, "password", "New password", "new", "",
            FieldOptions()
                .Type("password")
                .Required()
                .Autocomplete("new-password")
                .Hint("At least 10 characters."));
  TextField(body, "password", "The new password again", "again", "",
            FieldOptions().Type("password").Required().Autocomplete("new-password"));
  SubmitButton(body, "password", "Change the password");
  return PageWith(request, "Your password", body, status);
}

}  // namespace

PageReply ShowOwnPassword(PageRequest& request, const ConsoleContext&) {
  return PasswordForm(request, 200, "");
}

PageReply ChangeOwnPassword(PageRequest& request, const ConsoleContext&) {
  PooledSession* database = request.Database();
  std::string hash;
  // The null test has to come first, since the next operand dereferences database. Either failure
  // gives 503, so an unreachable database is not reported as a wrong password.
  if (database == nullptr ||
      ReadPasswordHash(*database, request.account->name, &hash) != AccountResult::kDone) {
    return ErrorPage(request, 503, "The database does not answer",
                     "The console cannot reach its database just now.");
  }
  if (!PasswordMatches(hash, request.form.Value("current"))) {
    return PasswordForm(request, 403, "The current password is not right.");
  }
  const std::string fresh = request.form.Value("new");
  // Compared before the password rules are applied, so a mistyped pair is told apart from an
  // unsuitable password.
  if (fresh != request.form.Value("again")) {
    return PasswordForm(request, 400, "The two new passwords differ.");
  }
  const std::string problem = PasswordProblem(fresh);
  if (!problem.empty()) return PasswordForm(request, 400, problem);
  const std::optional<std::string> new_hash = HashPassword(fresh);
  // The new_hash test guards the dereference in the call after it.
  if (!new_hash ||
      SetPasswordHash(*database, request.account->name, *new_hash, request.account->token_hash,
                      request.AuditOf("password-change", "", request.account->name)) !=
          AccountResult::kDone) {
    return ErrorPage(request, 503, "The password was not changed",
                     "The console could not store the new password; try again.");
  }
  return Redirect("/", "Your password is changed; your other sessions have ended.");
}

}  // namespace ludora

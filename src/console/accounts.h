// The console's accounts (`sporters`.`console_user`, and `console_user_competition` for
// the competitions an organiser may see): the one place that adds, changes, lists and
// removes them, for the accounts pages and for `ludora user` alike. An admin sees and
// does everything; an organiser sees and changes only the competitions named on its
// account, which must exist (in `list` or `list3`) when they are named. The last admin
// cannot be removed or made an organiser, so the console never locks itself out.
//
// The functions run on a session the caller borrowed (the tables are named with their
// database); safe from any thread with its own session.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/audit.h"
#include "console/console_time.h"
#include "data/db_pool.h"

namespace ludora {

enum class Role { kAdmin, kOrganiser };

// "admin" or "organiser".
std::string_view RoleName(Role role);
std::optional<Role> RoleNamed(std::string_view name);

struct Account {
  std::string name;
  Role role = Role::kOrganiser;
  std::vector<std::string> competitions;  // an organiser's, by name, sorted
  std::string created_at;                 // UTC text
};

enum class AccountResult {
  kDone,
  kExists,              // an account of that name exists (names compare in any case)
  kMissing,             // no account of that name
  kUnknownCompetition,  // a competition named is in neither list (*unknown names it)
  kLastAdmin,           // the change would leave no admin
  kDatabaseFailed,
};

// "" when name may name an account; else why not: 1 to 64 characters of UTF-8 text,
// none of them a blank or a control character.
std::string AccountNameProblem(std::string_view name);

// Every account, by name; nothing when the database failed.
std::optional<std::vector<Account>> ListAccounts(PooledSession& session);

// The account called name into *account (kDone), kMissing, or kDatabaseFailed.
AccountResult ReadAccount(PooledSession& session, const std::string& name, Account* account);

// The stored password hash of name ("" for an account that has none: never matches).
// kMissing when there is no such account.
AccountResult ReadPasswordHash(PooledSession& session, const std::string& name, std::string* hash);

// Adds account (its competitions for an organiser; an admin's are ignored) with the
// password hash given. *unknown gets the first competition that does not exist.
// Each change below is one transaction, audit its last step (console/audit.h).
AccountResult AddAccount(PooledSession& session, const Account& account,
                         const std::string& password_hash, ConsoleTime now, std::string* unknown,
                         const AuditStep& audit);

// Gives the account name role and, for an organiser, exactly competitions.
AccountResult ChangeAccount(PooledSession& session, const std::string& name, Role role,
                            const std::vector<std::string>& competitions, std::string* unknown,
                            const AuditStep& audit);

// Sets name's password hash and ends its sessions, all but the one whose token hash is
// keep_token_hash ("" ends all).
AccountResult SetPasswordHash(PooledSession& session, const std::string& name,
                              const std::string& password_hash, const std::string& keep_token_hash,
                              const AuditStep& audit);

// Removes name, its competitions and its sessions.
AccountResult RemoveAccount(PooledSession& session, const std::string& name,
                            const AuditStep& audit);

// Whether an organiser called name may see competition (named on the account, compared
// as the database compares names); nothing when the database failed.
std::optional<bool> AccountHasCompetition(PooledSession& session, const std::string& name,
                                          const std::string& competition);

// Whether a competition of that name is in `list` or `list3`; nothing when the database
// failed.
std::optional<bool> CompetitionExists(PooledSession& session, const std::string& competition);

}  // namespace ludora

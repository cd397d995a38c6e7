// Accounts in the database. Every change is one transaction, so an account never stands
// with half its competitions, and a check such as "the last admin" holds at its commit.
#include "console/accounts.h"

#include <algorithm>

#include "base/text_encoding.h"

namespace ludora {
namespace {

// Reads and changes console accounts through SQL on the caller's session. The four changes share
// one path: begin a transaction, lock or insert the account's row, write its dependent rows, then
// hand over to Committed for the audit entry and the commit. A step that fails returns its
// AccountResult before Committed is reached, so nothing written up to then is committed. Changes
// to an existing account go on with the name as stored, not as the caller typed it, which keeps
// the names in the three tables byte for byte alike. The read functions begin no transaction and
// take no locks.
constexpr size_t kMostNameCharacters = 64;

// Locks the account's row until the transaction ends: kDone when it exists, with its
// name as stored (which the name given may match in another case) and its role.
AccountResult LockAccount(PooledSession& session, const std::string& name, std::string* stored,
                          Role* role) {
  // Needs a transaction already begun by the caller, since the row lock lasts only as long as
  // that. On kMissing or kDatabaseFailed neither *stored nor *role is written.
  const std::optional<std::vector<DbRow>> rows = session.Query(
      "SELECT `name`, `role` FROM `sporters`.`console_user` WHERE `name` = ? FOR UPDATE", {name});
  if (!rows) return AccountResult::kDatabaseFailed;
  if (rows->empty()) return AccountResult::kMissing;
  *stored = ColumnText(rows->front(), 0);
  // A role text that RoleNamed does not recognise reads as organiser, so a damaged value never
  // grants admin rights. Callers that have no use for the role pass null.
  if (role != nullptr) *role = RoleNamed(ColumnText(rows->front(), 1)).value_or(Role::kOrganiser);
  return AccountResult::kDone;
}

// The number of admins, their rows locked until the transaction ends; nothing when the
// database failed.
std::optional<long long> LockedAdmins(PooledSession& session) {
  // Selects the rows instead of a COUNT, so that each admin's row is locked and the number still
  // holds when the caller commits.
  const std::optional<std::vector<DbRow>> rows = session.Query(
      "SELECT `name` FROM `sporters`.`console_user` WHERE `role` = 'admin' FOR UPDATE");
  if (!rows) return std::nullopt;
  return static_cast<long long>(rows->size());
}

// Locks the admins' rows and the account's (its stored name into *stored) until the
// transaction ends; kLastAdmin when the account is the last admin and would become
// role.
AccountResult LockUnlessLastAdmin(PooledSession& session, const std::string& name, Role role,
                                  std::string* stored) {
  // With two admins being demoted at the same time, the second transaction waits here until the
  // first ends, then counts 1 and is refused. Counting without the lock would let both see 2 and
  // leave no admin.
  const std::optional<long long> admins = LockedAdmins(session);
  if (!admins) return AccountResult::kDatabaseFailed;
  Role was = Role::kOrganiser;
  const AccountResult found = LockAccount(session, name, stored, &was);
  if (found != AccountResult::kDone) return found;
  // Only an admin losing the role can trip this: the sole admin made an organiser gives 1 <= 1 and
  // is refused, with two admins 2 <= 1 is false and the change goes on. An organiser, or an admin
  // who stays one, passes whatever the count.
  if (was == Role::kAdmin && role != Role::kAdmin && *admins <= 1) return AccountResult::kLastAdmin;
  return AccountResult::kDone;
}

// Replaces the competitions of name with competitions, within the caller's transaction.
AccountResult WriteCompetitions(PooledSession& session, const std::string& name,
                                const std::vector<std::string>& competitions,
                                std::string* unknown) {
  // All names are checked before the first row is deleted, and the first one that does not exist
  // goes into *unknown. An empty list passes straight through and just clears the account's
  // competitions.
  for (const std::string& competition : competitions) {
    const std::optional<bool> exists = CompetitionExists(session, competition);
    if (!exists) return AccountResult::kDatabaseFailed;
    if (!*exists) {
      if (unknown != nullptr) *unknown = competition;
      return AccountResult::kUnknownCompetition;
    }
  }
  // Execute gives an optional count, so this tests for failure only; deleting 0 rows, as for a new
  // account, is a success.
  if (!session.Execute("DELETE FROM `sporters`.`console_user_competition` WHERE `name` = ?",
                       {name})) {
    return AccountResult::kDatabaseFailed;
  }
  for (const std::string& competition : competitions) {
    // IGNORE: a name given twice (or twice in different case) is one competition.
    if (!session.Execute("INSERT IGNORE INTO `sporters`.`console_user_competition` "
                         "(`name`, `competitionname`) VALUES (?, ?)",
                         {name, competition})) {
      return AccountResult::kDatabaseFailed;
    }
  }
  return AccountResult::kDone;
}

std::optional<std::vector<std::string>> CompetitionsOf(PooledSession& session,
                                                       const std::string& name) {
  const std::optional<std::vector<DbRow>> rows = session.Query(
      "SELECT `competitionname` FROM `sporters`.`console_user_competition` "
      "WHERE `name` = ? ORDER BY `competitionname`",
      {name});
  if (!rows) return std::nullopt;
  std::vector<std::string> competitions;
  for (const DbRow& row : *rows) competitions.push_back(ColumnText(row, 0));
  return competitions;
}

// The change's last step, its audit entry, then the commit.
AccountResult Committed(PooledSession& session, DbTransaction& transaction,
                        const AuditStep& audit) {
  // The audit entry is written on the same session before the commit, so the change and its entry
  // stand or fall together: when the entry fails, Commit is never called. An empty audit writes no
  // entry.
  if (audit && !audit(session)) return AccountResult::kDatabaseFailed;
  return transaction.Commit() ? AccountResult::kDone : AccountResult::kDatabaseFailed;
}

}  // namespace

std::string_view RoleName(Role role) { return role == Role::kAdmin ? "admin" : "organiser"; }

// The match is exact, including case: "Admin" gives nothing. These two words are also what
// RoleName writes to the role column, so the two functions must change together.
std::optional<Role> RoleNamed(std::string_view name) {
  if (name == "admin") return Role::kAdmin;
  if (name == "organiser") return Role::kOrganiser;
  return std::nullopt;
}

std::string AccountNameProblem(std::string_view name) {
  if (name.empty()) return "An account needs a name.";
  // Checked before the loop because the character count below is right only for well-formed UTF-8.
  if (!IsValidUtf8(name)) return "The name is not valid text.";
  size_t characters = 0;
  for (char ch : name) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the <= 0x20 test below,
    // refusing every name with a non-ASCII character.
    const auto byte = static_cast<unsigned char>(ch);
    if (byte <= 0x20 || byte == 0x7F) return "The name may hold no blanks or control characters.";
    // Counts every byte except UTF-8 continuation bytes (10xxxxxx), which makes it characters and
    // not bytes. "é" is C3 A9: C3 & C0 is C0 and adds 1, A9 & C0 is 80 and adds 0. So 64
    // three-byte characters, 192 bytes, still fit.
    characters += (byte & 0xC0) != 0x80;
  }
  if (characters > kMostNameCharacters) return "The name may have at most 64 characters.";
  return "";
}

std::optional<std::vector<Account>> ListAccounts(PooledSession& session) {
  const std::optional<std::vector<DbRow>> users = session.Query(
      "SELECT `name`, `role`, `created_at` FROM `sporters`.`console_user` ORDER BY `name`");
  const std::optional<std::vector<DbRow>> links = session.Query(
      "SELECT `name`, `competitionname` FROM `sporters`.`console_user_competition` "
      "ORDER BY `name`, `competitionname`");
  if (!users || !links) return std::nullopt;
  std::vector<Account> accounts;
  for (const DbRow& row : *users) {
    Account account;
    account.name = ColumnText(row, 0);
    account.role = RoleNamed(ColumnText(row, 1)).value_or(Role::kOrganiser);
    account.created_at = ColumnText(row, 2);
    accounts.push_back(std::move(account));
  }
  // Both are ordered by name as the database compares names; so is the walk.
  for (const DbRow& link : *links) {
    for (Account& account : accounts) {
      // Compares bytes, while the database may match names in any case. This works because the
      // link rows are written under the account's stored name. A link whose account is not in the
      // list is dropped.
      if (account.name == ColumnText(link, 0)) {
        account.competitions.push_back(ColumnText(link, 1));
        break;
      }
    }
  }
  return accounts;
}

// *account is complete only on kDone: kMissing leaves it untouched, but a failure while reading
// the competitions leaves the other fields already overwritten.
AccountResult ReadAccount(PooledSession& session, const std::string& name, Account* account) {
  const std::optional<std::vector<DbRow>> rows = session.Query(
      "SELECT `name`, `role`, `created_at` FROM `sporters`.`console_user` WHERE `name` = ?",
      {name});
  if (!rows) return AccountResult::kDatabaseFailed;
  if (rows->empty()) return AccountResult::kMissing;
  account->name = ColumnText(rows->front(), 0);
  account->role = RoleNamed(ColumnText(rows->front(), 1)).value_or(Role::kOrganiser);
  account->created_at = ColumnText(rows->front(), 2);
  const std::optional<std::vector<std::string>> competitions =
      CompetitionsOf(session, account->name);
  if (!competitions) return AccountResult::kDatabaseFailed;
  account->competitions = *competitions;
  return AccountResult::kDone;
}

AccountResult ReadPasswordHash(PooledSession& session, const std::string& name, std::string* hash) {
  const std::optional<std::vector<DbRow>> rows = session.Query(
      "SELECT `password_hash` FROM `sporters`.`console_user` WHERE `name` = ?", {name});
  if (!rows) return AccountResult::kDatabaseFailed;
  if (rows->empty()) return AccountResult::kMissing;
  *hash = ColumnText(rows->front(), 0);
  return AccountResult::kDone;
}

AccountResult AddAccount(PooledSession& session, const Account& account,
                         const std::string& password_hash, ConsoleTime now, std::string* unknown,
                         const AuditStep& audit) {
  DbTransaction transaction(session);
  if (!transaction.Began()) return AccountResult::kDatabaseFailed;
  const std::optional<unsigned long long> added = session.Execute(
      "INSERT IGNORE INTO `sporters`.`console_user` (`name`, `role`, `password_hash`, "
      "`created_at`) VALUES (?, ?, ?, ?)",
      {account.name, std::string(RoleName(account.role)), password_hash, UtcText(now)});
  if (!added) return AccountResult::kDatabaseFailed;
  // INSERT IGNORE turns a duplicate name into 0 added rows instead of an error, so the insert
  // itself is the test for an existing account and no separate lookup can race with it.
  if (*added == 0) return AccountResult::kExists;
  const std::vector<std::string> none;
  // Runs after the account row is inserted; an unknown competition returns without a commit, so
  // the new row does not stay either.
  const AccountResult written =
      WriteCompetitions(session, account.name,
                        account.role == Role::kOrganiser ? account.competitions : none, unknown);
  if (written != AccountResult::kDone) return written;
  return Committed(session, transaction, audit);
}

AccountResult ChangeAccount(PooledSession& session, const std::string& name, Role role,
                            const std::vector<std::string>& competitions, std::string* unknown,
                            const AuditStep& audit) {
  DbTransaction transaction(session);
  if (!transaction.Began()) return AccountResult::kDatabaseFailed;
  std::string stored;
  const AccountResult found = LockUnlessLastAdmin(session, name, role, &stored);
  if (found != AccountResult::kDone) return found;
  if (!session.Execute("UPDATE `sporters`.`console_user` SET `role` = ? WHERE `name` = ?",
                       {std::string(RoleName(role)), stored})) {
    return AccountResult::kDatabaseFailed;
  }
  const std::vector<std::string> none;
  // Making an account an admin passes the empty list, which deletes its competitions; if it
  // becomes an organiser again, they must be named anew.
  const AccountResult written =
      WriteCompetitions(session, stored, role == Role::kOrganiser ? competitions : none, unknown);
  if (written != AccountResult::kDone) return written;
  return Committed(session, transaction, audit);
}

AccountResult SetPasswordHash(PooledSession& session, const std::string& name,
                              const std::string& password_hash, const std::string& keep_token_hash,
                              const AuditStep& audit) {
  DbTransaction transaction(session);
  if (!transaction.Began()) return AccountResult::kDatabaseFailed;
  std::string stored;
  const AccountResult found = LockAccount(session, name, &stored, nullptr);
  if (found != AccountResult::kDone) return found;
  // Both statements belong to one transaction, so a new password never takes effect while the
  // sessions opened under the old one live on.
  if (!session.Execute("UPDATE `sporters`.`console_user` SET `password_hash` = ? WHERE `name` = ?",
                       {password_hash, stored}) ||
      !session.Execute("DELETE FROM `sporters`.`console_session` WHERE `name` = ? AND "
                       "`token_hash` <> ?",
                       {stored, keep_token_hash})) {
    return AccountResult::kDatabaseFailed;
  }
  return Committed(session, transaction, audit);
}

AccountResult RemoveAccount(PooledSession& session, const std::string& name,
                            const AuditStep& audit) {
  DbTransaction transaction(session);
  if (!transaction.Began()) return AccountResult::kDatabaseFailed;
  std::string stored;
  // Removed, the account is no admin any more.
  const AccountResult found = LockUnlessLastAdmin(session, name, Role::kOrganiser, &stored);
  if (found != AccountResult::kDone) return found;
  for (const char* statement :
       {"DELETE FROM `sporters`.`console_user` WHERE `name` = ?",
        "DELETE FROM `sporters`.`console_user_competition` WHERE `name` = ?",
        "DELETE FROM `sporters`.`console_session` WHERE `name` = ?"}) {
    if (!session.Execute(statement, {stored})) return AccountResult::kDatabaseFailed;
  }
  return Committed(session, transaction, audit);
}

// Looks only at the link rows, not at the role. Admins have none, so the answer for them is false
// and the caller must let them through by role. Test the optional before its value: one holding
// false is itself true in a condition.
std::optional<bool> AccountHasCompetition(PooledSession& session, const std::string& name,
                                          const std::string& competition) {
  const std::optional<std::vector<DbRow>> rows = session.Query(
      "SELECT 1 FROM `sporters`.`console_user_competition` WHERE `name` = ? AND "
      "`competitionname` = ? LIMIT 1",
      {name, competition});
  if (!rows) return std::nullopt;
  return !rows->empty();
}

std::optional<bool> CompetitionExists(PooledSession& session, const std::string& competition) {
  // The name is bound twice, once for each list. LIMIT 1 applies to the whole union, so a name
  // found in both lists still gives one row.
  const std::optional<std::vector<DbRow>> rows = session.Query(
      "SELECT 1 FROM `competition`.`list` WHERE `name` = ? UNION ALL "
      "SELECT 1 FROM `competition`.`list3` WHERE `name` = ? LIMIT 1",
      {competition, competition});
  if (!rows) return std::nullopt;
  return !rows->empty();
}

}  // namespace ludora

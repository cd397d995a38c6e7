// The audit log (`sporters`.`audit`): every change made through the console, every
// login and logout, every failed login, and whatever a page shows that an organiser
// must account for (a participant's numbers in full, an export). Rows are only added.
// A page writes its entry in the transaction of the change it records, so a change never
// stands without its entry.
//
// The functions run on a session the caller borrowed; safe from any thread with its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/console_time.h"
#include "data/db_pool.h"

namespace ludora {

struct AuditEntry {
  std::string who;          // the account, or the name a failed login tried
  std::string address;      // the client's address (as a trusted proxy names it)
  std::string action;       // a word: "login", "competition-edit", "account-remove", ...
  std::string competition;  // "" when the entry concerns none
  std::string row;          // the row concerned: a trade number, an account, a track
  std::string detail;       // what changed, in a line; never a password or a token
};

// Adds entry at now. Texts too long for their columns are cut between characters.
// False when the database failed.
bool WriteAudit(PooledSession& session, const AuditEntry& entry, ConsoleTime now);

// The audit entry of a change, written by the function that makes the change, last in
// its transaction: the change is undone when the entry cannot be written. Empty: none.
using AuditStep = std::function<bool(PooledSession& session)>;
AuditStep AuditWith(AuditEntry entry, ConsoleTime now);

struct AuditRecord {
  std::string at;  // UTC text
  AuditEntry entry;
};

// Which entries a listing shows: "" matches any.
struct AuditFilter {
  std::string who;
  std::string competition;
  std::string action;
};

// Entries matching filter, newest first, skipping the first skip of them and at most
// limit; nothing when the database failed.
std::optional<std::vector<AuditRecord>> ReadAudit(PooledSession& session, const AuditFilter& filter,
                                                  long long skip, int limit);

}  // namespace ludora

// Console sessions (`sporters`.`console_session`): a login is a random token in the
// browser's cookie and the token's hash in the database, so that every node of a
// cluster knows the session and the table lets no one in. A session ends when it has
// been idle for console.session_idle_min, 12 hours after its login whatever happens, at
// its logout, and when its account is removed or its password set anew. A session may
// carry one message for the next page it shows (the flash).
//
// The functions run on a session the caller borrowed; safe from any thread with its own.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "config/config.h"
#include "console/accounts.h"
#include "console/console_time.h"
#include "data/db_pool.h"

namespace ludora {

// How long a session lasts.
struct SessionLimits {
  std::chrono::seconds idle{30 * 60};
  std::chrono::seconds most{12 * 60 * 60};  // from the login, however busy
};

// The limits console sets: its idle time, and 12 hours in all.
SessionLimits SessionLimitsFor(const ConsoleConfig& console);

// The account behind a session that still runs.
struct SignedIn {
  std::string token;       // from the cookie: what the form token is made of
  std::string token_hash;  // how the session is stored
  std::string name;        // the account's name as stored
  Role role = Role::kOrganiser;
  std::string flash;  // the message for the next page, "" for none
};

// Starts a session for the account name, seen from address; its token (for the cookie),
// or nothing when the database failed. Sessions that have ended are removed meanwhile.
std::optional<std::string> StartSession(PooledSession& session, const std::string& name,
                                        const std::string& address, ConsoleTime now,
                                        const SessionLimits& limits);

enum class SessionState {
  kActive,  // *signed_in filled; the session counts as seen now
  kNone,    // no such session: never was, or logged out
  kEnded,   // it was, and has run out (idle, or too old): now removed
  kDatabaseFailed,
};

// The session whose cookie holds token, at now.
SessionState FindSession(PooledSession& session, const std::string& token, ConsoleTime now,
                         const SessionLimits& limits, SignedIn* signed_in);

// Ends the session stored as token_hash (the logout). False when the database failed.
bool EndSession(PooledSession& session, const std::string& token_hash);

// Sets the message the session's next page shows ("" clears it). False when the
// database failed.
bool SetFlash(PooledSession& session, const std::string& token_hash, const std::string& flash);

}  // namespace ludora

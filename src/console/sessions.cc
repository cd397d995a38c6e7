// Sessions in the database. A session counts as seen when a request finds it; its row is
// written again only once a minute, so that a busy page does not write at every request.
#include "console/sessions.h"

#include "console/credentials.h"
#include "console/field_text.h"

namespace ludora {
namespace {

// Keeps logins as database rows found by the hash of their token; the token itself is not written.
// FindSession turns a token into its account, removes the row once either limit is reached, and
// moves seen_at forward, from which the idle time is measured. EndSession and SetFlash take the
// hash that FindSession hands out, not the token.
constexpr auto kSeenGranularity = std::chrono::minutes(1);
// A flash is one line of the console's own words, with a name or two in it.
constexpr size_t kMostFlash = 1000;

}  // namespace

SessionLimits SessionLimitsFor(const ConsoleConfig& console) {
  SessionLimits limits;
  limits.idle = std::chrono::minutes(console.session_idle_min);
  return limits;
}

std::optional<std::string> StartSession(PooledSession& session, const std::string& name,
                                        const std::string& address, ConsoleTime now,
                                        const SessionLimits& limits) {
  // Clears out the ended sessions of every account, not only of name. A failure here stops the
  // login before a token is made.
  if (!session.Execute("DELETE FROM `sporters`.`console_session` WHERE `seen_at` < ? OR "
                       "`created_at` < ?",
                       {UtcText(now - limits.idle), UtcText(now - limits.most)})) {
    return std::nullopt;
  }
  std::string token = NewSessionToken();
  const std::string when = UtcText(now);
  if (!session.Execute("INSERT INTO `sporters`.`console_session` (`token_hash`, `name`, "
                       "`created_at`, `seen_at`, `address`) VALUES (?, ?, ?, ?, ?)",
                       {TokenHash(token), name, when, when, address})) {
    return std::nullopt;
  }
  return token;
}

SessionState FindSession(PooledSession& session, const std::string& token, ConsoleTime now,
                         const SessionLimits& limits, SignedIn* signed_in) {
  if (token.empty()) return SessionState::kNone;
  const std::string hash = TokenHash(token);
  // The join gives no row when the account is gone, so a session left behind by it reads as kNone.
  const std::optional<std::vector<DbRow>> rows = session.Query(
      "SELECT u.`name`, u.`role`, s.`created_at`, s.`seen_at`, s.`flash` "
      "FROM `sporters`.`console_session` s JOIN `sporters`.`console_user` u "
      "ON u.`name` = s.`name` WHERE s.`token_hash` = ?",
      {hash});
  if (!rows) return SessionState::kDatabaseFailed;
  if (rows->empty()) return SessionState::kNone;
  const DbRow& row = rows->front();
  const std::optional<ConsoleTime> created = FromUtcText(ColumnText(row, 2));
  const std::optional<ConsoleTime> seen = FromUtcText(ColumnText(row, 3));
  // A time that cannot be read ends the session as if it had run out, and so does reaching a limit
  // exactly.
  if (!created || !seen || now - *seen >= limits.idle || now - *created >= limits.most) {
    return EndSession(session, hash) ? SessionState::kEnded : SessionState::kDatabaseFailed;
  }
  // Within the minute seen_at stays behind: set at 10:00:00, it is left alone by a request at
  // 10:00:59, and the idle time still counts from 10:00:00.
  if (now - *seen >= kSeenGranularity &&
      !session.Execute("UPDATE `sporters`.`console_session` SET `seen_at` = ? "
                       "WHERE `token_hash` = ?",
                       {UtcText(now), hash})) {
    return SessionState::kDatabaseFailed;
  }
  signed_in->token = token;
  signed_in->token_hash = hash;
  signed_in->name = ColumnText(row, 0);
  // A role name that is not known gives organiser, not admin.
  signed_in->role = RoleNamed(ColumnText(row, 1)).value_or(Role::kOrganiser);
  signed_in->flash = ColumnText(row, 4);
  return SessionState::kActive;
}

bool EndSession(PooledSession& session, const std::string& token_hash) {
  // Deleting no row still counts as success: has_value tells only that the statement ran.
  return session
      .Execute("DELETE FROM `sporters`.`console_session` WHERE `token_hash` = ?", {token_hash})
      .has_value();
}

bool SetFlash(PooledSession& session, const std::string& token_hash, const std::string& flash) {
  const std::string kept = CutText(flash, kMostFlash);
  return session
      .Execute("UPDATE `sporters`.`console_session` SET `flash` = ? WHERE `token_hash` = ?",
               {kept, token_hash})
      .has_value();
}

}  // namespace ludora

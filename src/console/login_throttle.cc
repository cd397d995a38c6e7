// Counting failed logins.
#include "console/login_throttle.h"

#include <arpa/inet.h>

#include <algorithm>

#include "console/field_text.h"

namespace ludora {
namespace {

// The name as the failures table holds it: a name longer than any account's is cut, and
// still counted.
std::string CountedName(const std::string& name) { return CutText(name, 64); }

// How long until the oldest of the window's last failures leaves it; zero while fewer
// than the most have come.
std::chrono::seconds WaitOf(const std::vector<DbRow>& newest_first, ConsoleTime now) {
  // Also guards the index below, which needs at least this many rows.
  if (newest_first.size() < static_cast<size_t>(kMostLoginFailures)) return std::chrono::seconds(0);
  const std::optional<ConsoleTime> oldest =
      FromUtcText(ColumnText(newest_first[kMostLoginFailures - 1], 0));
  if (!oldest) return std::chrono::seconds(0);
  // Rounded up, so that nobody is told to return too early: 12.2 seconds left become 13.
  const auto left = std::chrono::ceil<std::chrono::seconds>(*oldest + kLoginFailureWindow - now);
  // Zero means that no wait is due, so once the limit is reached the result is held at one second
  // or more.
  return std::max(left, std::chrono::seconds(1));
}

}  // namespace

std::string ThrottledAddress(const CSocketAddress& client) {
  if (!client.IsIpv6()) return client.DottedAddress();
  in6_addr prefix = client.Ipv6();
  // Clears the last 8 of the 16 bytes, so that all addresses sharing their first 64 bits are
  // counted as one client.
  std::fill(prefix.s6_addr + 8, prefix.s6_addr + 16, 0);
  char text[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, &prefix, text, sizeof text);
  return std::string(text) + "/64";
}

std::optional<std::chrono::seconds> LoginWait(PooledSession& session, const std::string& name,
                                              const std::string& address, ConsoleTime now) {
  const std::string since = UtcText(now - kLoginFailureWindow);
  // Put into the SQL text as a number from a constant of the program; the name, address and time
  // are bound as parameters.
  const std::string most = std::to_string(kMostLoginFailures);
  // Failures are counted twice: by name, whatever address they came from, and by address, whatever
  // name was tried.
  const std::optional<std::vector<DbRow>> by_name = session.Query(
      "SELECT `at` FROM `sporters`.`console_login_failure` WHERE `name` = ? AND `at` > ? "
      "ORDER BY `at` DESC LIMIT " +
          most,
      {CountedName(name), since});
  const std::optional<std::vector<DbRow>> by_address = session.Query(
      "SELECT `at` FROM `sporters`.`console_login_failure` WHERE `address` = ? AND `at` > ? "
      "ORDER BY `at` DESC LIMIT " +
          most,
      {address, since});
  // A failed query gives nullopt, which callers must keep apart from a wait of zero.
  if (!by_name || !by_address) return std::nullopt;
  return std::max(WaitOf(*by_name, now), WaitOf(*by_address, now));
}

bool NoteLoginFailure(PooledSession& session, const std::string& name, const std::string& address,
                      ConsoleTime now) {
  // Old rows go first, and a failed delete skips the insert and returns false. The 24 hours must
  // not fall below kLoginFailureWindow, or failures that LoginWait still counts would be deleted.
  return session.Execute("DELETE FROM `sporters`.`console_login_failure` WHERE `at` < ?",
                         {UtcText(now - std::chrono::hours(24))}) &&
         session.Execute(
             "INSERT INTO `sporters`.`console_login_failure` (`name`, `address`, "
             "`at`) VALUES (?, ?, ?)",
             {CountedName(name), address, UtcText(now)});
}

}  // namespace ludora

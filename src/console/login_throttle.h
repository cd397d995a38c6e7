// The brake on guessing passwords: after 5 failed logins in 15 minutes for one account
// name, or from one address, further logins for that name or from that address wait
// until the oldest of those failures is 15 minutes old, whatever password they bring.
// The failures are rows of `sporters`.`console_login_failure`, so every node of a
// cluster counts the same ones. An IPv6 client counts by its /64, since a phone picks
// the rest of its address itself.
//
// The functions run on a session the caller borrowed; safe from any thread with its own.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "console/console_time.h"
#include "data/db_pool.h"
#include "net/socket_address.h"

namespace ludora {

inline constexpr int kMostLoginFailures = 5;
inline constexpr std::chrono::minutes kLoginFailureWindow{15};

// How a client is counted: its IPv4 address, or "2001:db8:1:2::/64".
std::string ThrottledAddress(const CSocketAddress& client);

// How long logins for name, or from address, must still wait: zero when they need not;
// nothing when the database failed.
std::optional<std::chrono::seconds> LoginWait(PooledSession& session, const std::string& name,
                                              const std::string& address, ConsoleTime now);

// Counts a failed login for name from address (and forgets failures older than a day).
// False when the database failed.
bool NoteLoginFailure(PooledSession& session, const std::string& name, const std::string& address,
                      ConsoleTime now);

}  // namespace ludora

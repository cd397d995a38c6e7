// The statements behind leases. Expiry times are the database's own UTC clock, read and
// compared in the same statement, so the servers' clocks and time zones do not matter.
#include "payments/lease.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <optional>

namespace ludora {
namespace {

// Expired at once: the row made for a lease nobody has taken yet.
constexpr const char* kMakeLease =
    "INSERT IGNORE INTO `lease` (`name`,`holder`,`expires_at`) "
    "VALUES (?,'','1970-01-01 00:00:01')";
constexpr const char* kTakeLease =
    "UPDATE `lease` SET `holder`=?, `expires_at`=UTC_TIMESTAMP(6) + INTERVAL ? SECOND "
    "WHERE `name`=? AND (`expires_at`<=UTC_TIMESTAMP(6) OR `holder`=?)";
constexpr const char* kReleaseLease =
    "UPDATE `lease` SET `expires_at`=UTC_TIMESTAMP(6) "
    "WHERE `name`=? AND `holder`=? AND `expires_at`>UTC_TIMESTAMP(6)";

}  // namespace

LeaseTake TakeLease(PooledSession& session, const std::string& name, const std::string& holder,
                    std::chrono::seconds length) {
  if (!session.Execute(kMakeLease, {name})) return LeaseTake::kDatabaseFailed;
  DbTransaction transaction(session);
  if (!transaction.Began()) return LeaseTake::kDatabaseFailed;
  const std::optional<unsigned long long> changed =
      session.Execute(kTakeLease, {holder, std::to_string(length.count()), name, holder});
  if (changed == 0ULL) return LeaseTake::kHeldElsewhere;
  if (changed && transaction.Commit()) return LeaseTake::kTaken;
  // Another node's taking of the same row was certified first.
  return session.Conflicted() ? LeaseTake::kHeldElsewhere : LeaseTake::kDatabaseFailed;
}

bool ReleaseLease(PooledSession& session, const std::string& name, const std::string& holder) {
  return session.Execute(kReleaseLease, {name, holder}).has_value();
}

bool LeaseKeeper::Keep() {
  if (lost_) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now + call_room_ <= ends_) return true;
  if (TakeLease(session_, name_, holder_, length_) != LeaseTake::kTaken) {
    lost_ = true;
    return false;
  }
  ends_ = now + length_;
  return true;
}

std::string NewLeaseHolder() {
  static const auto started = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  static std::atomic<unsigned long> sequence{0};
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return std::string(host) + ":" + std::to_string(getpid()) + ":" +
         std::to_string(started.count()) + ":" + std::to_string(++sequence);
}

}  // namespace ludora

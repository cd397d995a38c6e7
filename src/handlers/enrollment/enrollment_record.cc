// Writing the enrollment row, with every value bound to the insert, together with its
// payment record.
#include "handlers/enrollment/enrollment_record.h"

#include <optional>
#include <vector>

#include "data/db_pool.h"
#include "data/millisecond_stamp.h"
#include "base/text_encoding.h"
#include "handlers/enrollment/column_limits.h"
#include "handlers/enrollment/idcard_entry.h"
#include "metrics/process_metrics.h"
#include "payments/payment_record.h"

namespace ludora {
namespace {

// The columns the insert names, in the order of its values.
constexpr const char* kEnrollmentColumns[] = {
    "competitionname", "TradeNo", "remark",     "biketype",        "sex",
    "TShirt",          "name2",   "wifehusban", "enrolltelephone", "telephone2",
    "idcard",          "id",      "enrollgroup", "laizi",          "sportername",
    "openid",
};

std::string InsertStatement() {
  std::string columns;
  std::string placeholders;
  for (const char* column : kEnrollmentColumns) {
    if (!columns.empty()) {
      columns += ",";
      placeholders += ",";
    }
    columns += std::string("`") + column + "`";
    placeholders += "?";
  }
  return "INSERT INTO `enrolllist` (" + columns + ") VALUES (" + placeholders + ")";
}

// The values in the order of kEnrollmentColumns. Each form value is percent-decoded on
// its own into the bytes the mini-program sent ("+" stays "+"), so an escape at the end
// of one value can never reach into the next; openid, trade number and id come from
// WeChat and this server and are taken as they are.
std::vector<std::string> EnrollmentRowValues(const EnrollmentForm& form,
                                             const std::string& openid,
                                             const std::string& trade_no,
                                             const std::string& id) {
  return {
      PercentDecode(form.competitionname), trade_no,
      PercentDecode(form.remark),          PercentDecode(form.biketype),
      PercentDecode(form.enrollsex),       PercentDecode(form.TShirt),
      PercentDecode(form.name2),           PercentDecode(form.wifehusban),
      PercentDecode(form.enrolltelephone), PercentDecode(form.telephone2),
      PercentDecode(form.idcard),          id,
      PercentDecode(form.group),           PercentDecode(form.laizi),
      PercentDecode(form.enrollname),      openid,
  };
}

}  // namespace

bool FormFitsColumns(const EnrollmentForm& form) {
  // The openid and the server's own values are not known yet; empty ones stand in.
  const std::vector<std::string> values = EnrollmentRowValues(form, "", "", "");
  for (size_t i = 0; i < values.size(); ++i) {
    if (!FitsColumn(kEnrollmentColumns[i], values[i])) return false;
  }
  return true;
}

int PlacesWanted(const EnrollmentForm& form) {
  const std::string second = PercentDecode(form.name2);
  return second.empty() || second == "none" ? 1 : 2;
}

namespace {

bool DatabaseFailed(PlaceVerdict verdict) { return verdict == PlaceVerdict::kDatabaseFailed; }
bool DatabaseFailed(const EarlierEntry& entry) {
  return entry.kind == EarlierEntry::kDatabaseFailed;
}

// Runs look, which only reads, on a session of "sporters"; when its server went away
// meanwhile, once more on a new session (on a cluster, the next node that answers), so a
// lost node costs the participant nothing. failed is what a session not had answers.
template <typename Look, typename Verdict>
Verdict LookAgainIfLost(DbPool& databases, Look look, Verdict failed) {
  for (int run = 1;; ++run) {
    std::optional<PooledSession> session = databases.Acquire("sporters");
    if (!session) return failed;
    Verdict verdict = look(*session);
    if (!DatabaseFailed(verdict) || run == 2 || !session->LostServer()) return verdict;
  }
}

}  // namespace

PlaceVerdict LookAtFormPlaces(DbPool& databases, const EnrollmentForm& form) {
  const std::string competition = PercentDecode(form.competitionname);
  const std::string group = PercentDecode(form.group);
  const int wanted = PlacesWanted(form);
  // Most of a sold-out rush is answered here, without waiting for a session.
  if (RecentlyFull(competition, group, wanted)) return PlaceVerdict::kFull;
  return LookAgainIfLost(
      databases,
      [&](PooledSession& session) { return LookAtPlaces(session, competition, group, wanted); },
      PlaceVerdict::kDatabaseFailed);
}

namespace {

// Stores the rows in one transaction; with claim, the ID card's entry is taken in it too,
// after the places and before the payment record, in the order every transaction on
// places locks (group, entry, record, rows).
StoreOutcome StoreRows(DbPool& databases, const EnrollmentForm& form, const std::string& openid,
                       const std::string& app_id, const std::string& trade_no, int hold_s,
                       bool limited, PayApi api, const CardClaim* claim) {
  const std::string competition = PercentDecode(form.competitionname);
  const std::string group = PercentDecode(form.group);
  std::optional<PlaceGate> gate;
  if (limited) gate.emplace(competition, group);
  std::optional<PooledSession> session = databases.Acquire("sporters");
  if (!session) return {};
  const std::vector<std::string> values =
      EnrollmentRowValues(form, openid, trade_no, MillisecondStamp());
  const int wanted = PlacesWanted(form);
  const auto store = [&](PooledSession& on) {
    return RetryOnConflict(on, [&]() -> StoreOutcome {
      DbTransaction transaction(on);
      if (!transaction.Began()) return {};
      const PlaceVerdict places = TakePlaces(on, competition, group, wanted);
      if (places != PlaceVerdict::kFree && places != PlaceVerdict::kNoLimit) return {places};
      if (claim) {
        const EarlierEntry earlier = ClaimCardEntry(on, *claim, trade_no);
        if (earlier.kind == EarlierEntry::kDatabaseFailed) return {};
        // The run whose answer was lost with its server had committed after all: its rows
        // stand, and this run's take is rolled back with it.
        if (earlier.kind == EarlierEntry::kThisTrade) return {places};
        if (earlier.kind != EarlierEntry::kNone) return {places, earlier};
      }
      const bool stored =
          on.Execute(InsertStatement(), values) == 1ULL &&
          InsertPaymentRecord(on, trade_no, app_id, form.fee, api, claim != nullptr) &&
          (places == PlaceVerdict::kNoLimit || HoldPlaces(on, trade_no, wanted, hold_s)) &&
          transaction.Commit();
      return stored ? StoreOutcome{places} : StoreOutcome{};
    }, kHotRowRuns);
  };
  StoreOutcome outcome = store(*session);
  if (outcome.places == PlaceVerdict::kDatabaseFailed && session->LostServer()) {
    // Its server went away mid-transaction, perhaps after the commit took, before its
    // answer came: a session on the next node that answers says which, and only a
    // transaction that did not take runs again.
    session.reset();
    std::optional<PooledSession> next = databases.Acquire("sporters");
    if (!next) return {};
    // A causal read: the node waits until it has applied every commit the cluster ordered
    // before it, the lost node's last one among them if it was replicated at all.
    const std::optional<std::vector<DbRow>> record = next->Query(
        "SET STATEMENT wsrep_sync_wait = 1 FOR "
        "SELECT `places` FROM `payment` WHERE `TradeNo` = ?",
        {trade_no});
    if (!record) return {};
    if (record->empty()) {
      outcome = store(*next);
    } else {
      outcome = StoreOutcome{ColumnText(record->front(), 0) == "0" ? PlaceVerdict::kNoLimit
                                                                   : PlaceVerdict::kFree};
    }
  }
  if (outcome.Stored()) Metrics().enrollments_stored.Add();
  return outcome;
}

CardClaim ClaimOf(const EnrollmentForm& form, const std::string& app_id, int hold_s) {
  return {PercentDecode(form.competitionname), PercentDecode(form.idcard),
          PercentDecode(form.group), app_id, hold_s};
}

}  // namespace

PlaceVerdict StoreEnrollment(DbPool& databases, const EnrollmentForm& form,
                             const std::string& openid, const std::string& app_id,
                             const std::string& trade_no, int hold_s, bool limited, PayApi api) {
  return StoreRows(databases, form, openid, app_id, trade_no, hold_s, limited, api, nullptr)
      .places;
}

StoreOutcome StoreCardEnrollment(DbPool& databases, const EnrollmentForm& form,
                                 const std::string& openid, const std::string& app_id,
                                 const std::string& trade_no, int hold_s, bool limited,
                                 PayApi api) {
  const CardClaim claim = ClaimOf(form, app_id, hold_s);
  return StoreRows(databases, form, openid, app_id, trade_no, hold_s, limited, api, &claim);
}

EarlierEntry LookAtFormEntry(DbPool& databases, const EnrollmentForm& form,
                             const std::string& app_id, int hold_s) {
  const CardClaim claim = ClaimOf(form, app_id, hold_s);
  return LookAgainIfLost(
      databases, [&](PooledSession& session) { return LookAtEarlierEntry(session, claim); },
      EarlierEntry{EarlierEntry::kDatabaseFailed});
}

bool GiveBackEnrollment(DbPool& databases, const std::string& trade_no) {
  std::optional<PooledSession> session = databases.Acquire("sporters");
  if (!session) return false;
  return RetryOnConflict(*session, [&] {
    DbTransaction transaction(*session);
    return transaction.Began() && GiveBackPlaces(*session, trade_no) && transaction.Commit();
  }, kHotRowRuns);
}

bool RecordPrepayId(DbPool& databases, const std::string& trade_no, const std::string& prepay_id) {
  std::optional<PooledSession> session = databases.Acquire("sporters");
  return session &&
         session->Execute("UPDATE `payment` SET `prepay_id` = ? WHERE `TradeNo` = ?",
                          {prepay_id, trade_no}) == 1ULL;
}

}  // namespace ludora

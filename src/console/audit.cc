// Writing and reading the audit log.
#include "console/audit.h"

#include "console/field_text.h"

namespace ludora {

// An empty competition, row or detail is stored as NULL, while an empty who, address or action
// stays an empty string. No transaction is opened here, so the entry stands or falls with the
// caller's.
bool WriteAudit(PooledSession& session, const AuditEntry& entry, ConsoleTime now) {
  return session
      .Execute(
          "INSERT INTO `sporters`.`audit` (`at`, `who`, `address`, `action`, "
          "`competition`, `row_key`, `detail`) VALUES (?, ?, ?, ?, NULLIF(?, ''), "
          "NULLIF(?, ''), NULLIF(?, ''))",
          {UtcText(now), CutText(entry.who, 64), CutText(entry.address, 64),
           CutText(entry.action, 64), CutText(entry.competition, 255), CutText(entry.row, 255),
           CutText(entry.detail, 1000)})
      .has_value();
}

// The lambda owns its copy of entry and now, so it may run after the caller's variables are gone
// and records the time it was given, not the time it runs.
AuditStep AuditWith(AuditEntry entry, ConsoleTime now) {
  return [entry = std::move(entry), now](PooledSession& session) {
    return WriteAudit(session, entry, now);
  };
}

std::optional<std::vector<AuditRecord>> ReadAudit(PooledSession& session, const AuditFilter& filter,
                                                  long long skip, int limit) {
  // Each filter text is bound twice, for the empty test and for the comparison. The id settles the
  // order of entries with equal times, which paging by OFFSET needs.
  const std::optional<std::vector<DbRow>> rows = session.Query(
      "SELECT `at`, `who`, `address`, `action`, `competition`, `row_key`, `detail` "
      "FROM `sporters`.`audit` WHERE (? = '' OR `who` = ?) AND (? = '' OR `competition` = ?) "
      "AND (? = '' OR `action` = ?) ORDER BY `at` DESC, `id` DESC LIMIT " +
          std::to_string(limit) + " OFFSET " + std::to_string(skip),
      {filter.who, filter.who, filter.competition, filter.competition, filter.action,
       filter.action});
  if (!rows) return std::nullopt;
  std::vector<AuditRecord> records;
  for (const DbRow& row : *rows) {
    records.push_back({ColumnText(row, 0),
                       {ColumnText(row, 1), ColumnText(row, 2), ColumnText(row, 3),
                        ColumnText(row, 4), ColumnText(row, 5), ColumnText(row, 6)}});
  }
  return records;
}

}  // namespace ludora

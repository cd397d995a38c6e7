// The enrollment list of a competition, as an organiser pages through it: newest first,
// filtered (enrollment_query.h), a page at a time by the rows' own numbers (keyset
// paging: a page starts after the last row of the one before, so the thousandth page
// costs what the first does), with telephone and ID-card numbers masked. One row is shown
// in full only on asking, and only once the audit log has its entry.
//
// Ownership: plain values. The functions run on a session the caller has borrowed on
// "sporters"; safe from any thread with its own session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/audit_event.h"
#include "console/enrollment_query.h"
#include "data/db_pool.h"

namespace ludora {

inline constexpr int kDefaultPageRows = 50;
inline constexpr int kMaxPageRows = 500;

// text with all but its first 3 and last 4 characters (UTF-8 code points) as "*", one for
// each: "13800138000" gives "138****8000". Text of 7 characters or fewer is all "*".
std::string MaskedNumber(std::string_view text);

// Which page to show. With neither cursor, the newest rows; with older_than (a row
// number), the rows just older than that row; with newer_than, those just newer.
struct EnrollmentPageAsk {
  EnrollmentFilter filter;
  uint64_t older_than = 0;
  uint64_t newer_than = 0;  // taken only when older_than is 0
  int rows = kDefaultPageRows;  // 1 to kMaxPageRows; others are brought within
};

struct EnrollmentPage {
  std::vector<EnrollmentRow> rows;  // newest first, numbers masked
  // The cursors of the neighbouring pages: older_than for the next, older page, and
  // newer_than for the previous, newer one; 0 where there is none.
  uint64_t older = 0;
  uint64_t newer = 0;
};

// One page of the filter's rows; nothing when the database failed.
std::optional<EnrollmentPage> ListEnrollments(PooledSession& session,
                                              const EnrollmentPageAsk& ask);

// How many rows the filter matches in all; nothing when the database failed.
std::optional<uint64_t> CountEnrollments(PooledSession& session, const EnrollmentFilter& filter);

// Row number row of competition, its numbers masked: the detail of one enrollment and its
// payment record. An empty optional inside when the competition has no such row (a row of
// another competition is not found either); nothing when the database failed.
std::optional<std::optional<EnrollmentRow>> FindEnrollment(PooledSession& session,
                                                           const std::string& competition,
                                                           uint64_t row);

// The same row with its telephone and ID-card numbers in full, once audit has written its
// "reveal" entry: nothing is shown without it. Only a row that exists is audited.
struct RevealOutcome {
  enum Kind {
    kShown,           // row holds the enrollment in full
    kNoSuchRow,       // competition has no row of that number
    kNotAudited,      // the audit entry could not be written: nothing is shown
    kDatabaseFailed,  // nothing is known
  };
  Kind kind = kDatabaseFailed;
  EnrollmentRow row;  // with kShown only
};
RevealOutcome RevealEnrollment(PooledSession& session, const std::string& competition,
                               uint64_t row, const AuditWriter& audit);

}  // namespace ludora

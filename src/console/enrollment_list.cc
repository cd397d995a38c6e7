// Pages of a competition's enrollments by row number, and the one row shown in full.
// Each page asks for one row more than it shows: that row says whether a page follows.
#include "console/enrollment_list.h"

#include <algorithm>

namespace ludora {
namespace {

// Lists, counts and looks up a competition's enrollments, hiding most of each telephone and ID
// number on the way out. ListEnrollments and FindEnrollment pass their rows through Mask before
// returning them; RevealEnrollment returns the numbers whole, once the audit writer has taken an
// entry. Pages are bounded by row numbers and not by offsets, so rows added meanwhile do not shift
// them. A failed query comes back apart from an empty page or a row that does not exist.
void Mask(EnrollmentRow& row) {
  row.telephone = MaskedNumber(row.telephone);
  row.telephone2 = MaskedNumber(row.telephone2);
  row.idcard = MaskedNumber(row.idcard);
}

// Row number row of competition as stored; outcome as FindEnrollment's.
std::optional<std::optional<EnrollmentRow>> FindWhole(PooledSession& session,
                                                      const std::string& competition,
                                                      uint64_t row) {
  // Both conditions must hold, so the number of another competition's row finds nothing.
  const std::optional<std::vector<DbRow>> rows = session.Query(
      EnrollmentSelect() + " WHERE e.`rowid` = ? AND e.`competitionname` = ?",
      {std::to_string(row), competition});
  if (!rows) return std::nullopt;
  // An outer value with nothing inside means no such row; a plain std::nullopt here would read as
  // a database failure.
  if (rows->empty()) return std::optional<EnrollmentRow>();
  return std::optional<EnrollmentRow>(ReadEnrollmentRow(rows->front()));
}

}  // namespace

// Keeps the first three and last four characters and the length: "12345678901" becomes
// "123****8901". With seven characters or fewer the two ends would show everything, so all become
// stars.
std::string MaskedNumber(std::string_view text) {
  constexpr size_t kKeptHead = 3;
  constexpr size_t kKeptTail = 4;
  std::vector<std::string_view> characters;
  for (size_t at = 0; at < text.size();) {
    // Takes the UTF-8 continuation bytes along with their first byte, so that no character is cut
    // and each counts as one.
    size_t next = at + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    characters.push_back(text.substr(at, next - at));
    at = next;
  }
  const bool keep_ends = characters.size() > kKeptHead + kKeptTail;
  std::string masked;
  for (size_t i = 0; i < characters.size(); ++i) {
    const bool kept = keep_ends && (i < kKeptHead || i >= characters.size() - kKeptTail);
    masked += kept ? std::string(characters[i]) : std::string("*");
  }
  return masked;
}

std::optional<EnrollmentPage> ListEnrollments(PooledSession& session,
                                              const EnrollmentPageAsk& ask) {
  // Zero or a negative ask becomes one row, which also keeps the LIMIT below positive.
  const int size = std::clamp(ask.rows, 1, kMaxPageRows);
  std::vector<std::string> params;
  std::string statement =
      EnrollmentSelect(PageIndex(ask.filter)) + " WHERE " + FilterCondition(ask.filter, params);
  // 0 means not given, and older_than wins when both are set.
  const bool backwards = ask.older_than == 0 && ask.newer_than != 0;
  if (ask.older_than != 0) {
    statement += " AND e.`rowid` < ?";
    params.push_back(std::to_string(ask.older_than));
  } else if (backwards) {
    statement += " AND e.`rowid` > ?";
    params.push_back(std::to_string(ask.newer_than));
  }
  // Going back reads upward so that LIMIT takes the rows next to the bound and not the newest of
  // all. With rows 1 to 10, three a page and newer_than 4, it reads 5, 6, 7, 8; the 8 only proves
  // that more follow, and the page is reversed to 7, 6, 5.
  statement += backwards ? " ORDER BY e.`rowid` ASC LIMIT ?" : " ORDER BY e.`rowid` DESC LIMIT ?";
  // Added last, as LIMIT's question mark is the last in the statement.
  params.push_back(std::to_string(size + 1));
  const std::optional<std::vector<DbRow>> rows = session.Query(statement, params);
  if (!rows) return std::nullopt;

  EnrollmentPage page;
  const bool more = rows->size() > static_cast<size_t>(size);
  for (size_t i = 0; i < rows->size() && i < static_cast<size_t>(size); ++i) {
    page.rows.push_back(ReadEnrollmentRow((*rows)[i]));
    Mask(page.rows.back());
  }
  if (backwards) std::reverse(page.rows.begin(), page.rows.end());
  // An empty page has no first or last row to take the neighbours' bounds from.
  if (page.rows.empty()) return page;
  // Coming from a neighbour, the way back has rows: the neighbour's.
  const bool newer_rows = backwards ? more : ask.older_than != 0;
  const bool older_rows = backwards ? true : more;
  if (newer_rows) page.newer = page.rows.front().row;
  if (older_rows) page.older = page.rows.back().row;
  return page;
}

std::optional<uint64_t> CountEnrollments(PooledSession& session, const EnrollmentFilter& filter) {
  std::vector<std::string> params;
  const std::optional<std::vector<DbRow>> rows = session.Query(
      "SELECT COUNT(*) FROM `enrolllist` e LEFT JOIN `payment` p ON p.`TradeNo` = e.`TradeNo` "
      "WHERE " + FilterCondition(filter, params),
      params);
  if (!rows || rows->empty()) return std::nullopt;
  try {
    // stoull throws on text that is no number or too large, which is then answered like a failed
    // query.
    return std::stoull(ColumnText(rows->front(), 0));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::optional<EnrollmentRow>> FindEnrollment(PooledSession& session,
                                                           const std::string& competition,
                                                           uint64_t row) {
  std::optional<std::optional<EnrollmentRow>> found = FindWhole(session, competition, row);
  // The first test is for a failed query, the second for a missing row; both must pass before
  // there is a row to mask.
  if (found && *found) Mask(**found);
  return found;
}

RevealOutcome RevealEnrollment(PooledSession& session, const std::string& competition,
                               uint64_t row, const AuditWriter& audit) {
  const std::optional<std::optional<EnrollmentRow>> found = FindWhole(session, competition, row);
  if (!found) return {RevealOutcome::kDatabaseFailed, {}};
  if (!*found) return {RevealOutcome::kNoSuchRow, {}};
  // The entry records the competition, row number and name, not the numbers revealed. If it is
  // refused, the row already read is dropped and the caller gets an empty one.
  if (!audit({"reveal", competition, std::to_string(row), (*found)->name})) {
    return {RevealOutcome::kNotAudited, {}};
  }
  return {RevealOutcome::kShown, **found};
}

}  // namespace ludora

// The export's columns and the reading of its rows.
#include "console/enrollment_export.h"

#include <cstdio>

namespace ludora {
namespace {

// Turns enrollment rows into titled cells and passes the rows of a filter on one at a time, for
// any export format to write. ForEachExportRow has the audit entry accepted before it queries,
// then gives each row to the caller, who can make its cells with ExportCells. Titles and cells are
// matched by position alone. The money and time texts come from YuanText and StampText, and the
// download's name is encoded separately for its header.
bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

ExportCell Text(std::string text) { return {std::move(text), std::nullopt}; }

// A missing fee gives an empty cell without a number, which keeps it apart from a fee of 0,
// written "0.00".
ExportCell Yuan(const std::optional<int64_t>& fen) {
  if (!fen) return Text("");
  return {YuanText(*fen), static_cast<double>(*fen) / 100.0};
}

}  // namespace

std::string YuanText(int64_t fen) {
  char text[32];
  // Division cuts toward zero: -250 gives -2, which brings its own minus sign, but -5 gives 0,
  // which has none, so the format below adds it.
  const int64_t whole = fen / 100;
  const int64_t cents = (fen < 0 ? -fen : fen) % 100;
  std::snprintf(text, sizeof text, "%s%lld.%02lld", fen < 0 && whole == 0 ? "-" : "",
                static_cast<long long>(whole), static_cast<long long>(cents));
  return text;
}

std::string StampText(const std::string& stamp) {
  // The length test also protects the substr calls, which throw when they start past the end.
  // Digits after the fourteenth are dropped: "20240501093015123" becomes "2024-05-01 09:30:15".
  if (stamp.size() < 14 || !AllDigits(stamp)) return stamp;
  return stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + " " +
         stamp.substr(8, 2) + ":" + stamp.substr(10, 2) + ":" + stamp.substr(12, 2);
}

const std::vector<std::string>& ExportTitles() {
  // The order must stay that of ExportCells: a column added or moved in one list alone puts the
  // values after it under the wrong titles.
  static const std::vector<std::string> titles = {
      "Row",          "Competition",    "Name",           "Group",
      "Sex",          "Telephone",      "Telephone 2",    "ID card",
      "From",         "Bike type",      "T-shirt",        "Second person",
      "Relation",     "Remark",         "Enrolled at",    "Trade number",
      "State",        "Fee ordered (yuan)", "Fee paid (yuan)", "Transaction id",
      "Paid at",      "Confirmed by",   "Refund state",   "Refund reason",
  };
  return titles;
}

// Just the row number and the two fees carry a number. Telephones, ID cards and trade numbers stay
// text, because a long run of digits would lose its last ones in a double.
std::vector<ExportCell> ExportCells(const EnrollmentRow& row) {
  return {
      {std::to_string(row.row), static_cast<double>(row.row)},
      Text(row.competition),
      Text(row.name),
      Text(row.group),
      Text(row.sex),
      Text(row.telephone),
      Text(row.telephone2),
      Text(row.idcard),
      Text(row.laizi),
      Text(row.biketype),
      Text(row.tshirt),
      Text(row.name2),
      Text(row.wifehusban),
      Text(row.remark),
      Text(StampText(row.enrolled_id)),
      Text(row.trade_no),
      Text(EnrollmentStateName(row.state)),
      Yuan(row.fee_ordered),
      Yuan(row.fee_paid),
      Text(row.transaction_id),
      Text(StampText(row.time_end)),
      Text(row.confirmed_by),
      Text(row.refund_state),
      Text(row.refund_reason),
  };
}

const char* ExportResultText(ExportResult result) {
  switch (result) {
    case ExportResult::kDone: return "exported";
    case ExportResult::kSinkStopped: return "the client stopped taking the export";
    case ExportResult::kNotAudited: return "the audit log did not take the export: nothing went out";
    case ExportResult::kDatabaseFailed: return "database failed";
    case ExportResult::kWriteFailed: return "the export file could not be written";
  }
  // Reached only by a value outside the enumeration. With no default in the switch, compilers can
  // warn when a new result has no text.
  return "";
}

ExportOutcome ForEachExportRow(PooledSession& session, const EnrollmentFilter& filter,
                               const std::string& action, const AuditWriter& audit,
                               const std::function<bool(const EnrollmentRow&)>& each_row) {
  // A refused entry ends the export before the database is asked. An accepted one stays in the log
  // even if the query then fails.
  if (!audit({action, filter.competition, "", DescribeFilter(filter)})) {
    return {ExportResult::kNotAudited, 0, 0};
  }
  std::vector<std::string> params;
  // Read along the competition's key, the rows come in order as they are found: no sort
  // of them all before the first goes out.
  const std::string statement = EnrollmentSelect("competition_row") + " WHERE " +
                                FilterCondition(filter, params) + " ORDER BY e.`rowid`";
  // Remembers why the rows ended, since the count alone does not tell a caller who stopped from
  // rows that ran out.
  bool stopped = false;
  const std::optional<uint64_t> handed =
      session.QueryEach(statement, params, [&](const DbRow& row) {
        stopped = !each_row(ReadEnrollmentRow(row));
        return !stopped;
      });
  if (!handed) return {ExportResult::kDatabaseFailed, 0, 0};
  // bytes stays 0 here, as this function sees rows and not what a format makes of them.
  return {stopped ? ExportResult::kSinkStopped : ExportResult::kDone, *handed, 0};
}

std::string ExportContentDisposition(const std::string& competition,
                                     std::string_view extension) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // Unsigned, because a signed byte above 127 would be negative and index before the start of
  // kHex. The two bytes C3 A9 come out as "%C3%A9".
  for (unsigned char byte : competition) {
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_') {
      encoded += static_cast<char>(byte);
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 15];
    }
  }
  const std::string ext(extension);
  // The plain filename is the fallback for clients that do not read filename*. The extension goes
  // in unencoded, so it must be a simple word such as "csv".
  return "attachment; filename=\"enrollments." + ext + "\"; filename*=UTF-8''" + encoded +
         "." + ext;
}

}  // namespace ludora

// What the exports of a competition's enrollments hold, whatever their format: the rows
// the list's filter finds (enrollment_query.h), in the order they were stored, each with
// every form field in full, its state, its payment and its times, under the same column
// titles; read from the database row by row (an unbuffered result), so that an export
// holds one row in memory however many there are; and an "export csv" or "export xlsx"
// entry in the audit log before its first byte goes out. The formats are in
// export_csv.h and export_xlsx.h.
//
// Ownership: plain values. The functions run on a session the caller has borrowed on
// "sporters"; safe from any thread with its own session. The session runs nothing else
// while an export reads its rows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/audit_event.h"
#include "console/enrollment_query.h"
#include "data/db_pool.h"

namespace ludora {

// Where an export's bytes go, in order, in pieces of up to 64 KiB: to the client, or to a
// file the reply then sends. False when they cannot go on (the client went away): the
// export stops there.
using ByteSink = std::function<bool(std::string_view bytes)>;

// One cell: its text, and for a number (the row number, the fees in yuan) its value.
struct ExportCell {
  std::string text;
  std::optional<double> number;
};

// fen as yuan with two decimals, as the exports and the pages write money: 12345 is
// "123.45", -5 is "-0.05".
std::string YuanText(int64_t fen);
// A time of the enrollment's 17-digit id or WeChat Pay's 14 digits ("yyyyMMddHHmmss...")
// as "yyyy-MM-dd HH:mm:ss"; any other text as it stands.
std::string StampText(const std::string& stamp);

// The column titles, in order; every row has one cell for each.
const std::vector<std::string>& ExportTitles();
// row's cells under ExportTitles().
std::vector<ExportCell> ExportCells(const EnrollmentRow& row);

enum class ExportResult {
  kDone,            // every row went out
  kSinkStopped,     // the sink refused more bytes: the client has part of it at most
  kNotAudited,      // the audit entry could not be written: nothing went out
  kDatabaseFailed,  // reading the rows failed; bytes may have gone out before
  kWriteFailed,     // the file could not be made (XLSX); nothing went out
};
const char* ExportResultText(ExportResult result);

struct ExportOutcome {
  ExportResult result = ExportResult::kDatabaseFailed;
  uint64_t rows = 0;   // rows written
  uint64_t bytes = 0;  // bytes handed to the sink
};

// Writes the audit entry of the export action ("export csv") of filter, then hands each
// row it finds to each_row (in `rowid` order, numbers unmasked) until each_row returns
// false. kDone, kSinkStopped (each_row stopped), kNotAudited or kDatabaseFailed; rows
// counts the rows handed.
ExportOutcome ForEachExportRow(PooledSession& session, const EnrollmentFilter& filter,
                               const std::string& action, const AuditWriter& audit,
                               const std::function<bool(const EnrollmentRow&)>& each_row);

// The value of a Content-Disposition header that names the download after competition:
// "attachment; filename=\"enrollments.csv\"; filename*=UTF-8''%E7%8E%AF...csv", the
// competition's name percent-encoded (RFC 6266) so that no byte of it can end the header.
std::string ExportContentDisposition(const std::string& competition, std::string_view extension);

}  // namespace ludora

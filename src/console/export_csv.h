// A competition's enrollments as CSV (enrollment_export.h): UTF-8 behind a byte-order
// mark, so that Excel opens the Chinese text as Chinese; fields quoted as RFC 4180 asks
// (a field with a comma, quote or line end stands in quotes, its quotes doubled); lines
// ending in CR LF. A field that begins with "=", "+", "-", "@", a tab or a carriage
// return gets a "'" in front, so that a spreadsheet shows it as text instead of running
// it as a formula. Values stay as stored otherwise: an ID card opened in Excel straight
// from the CSV may be shown as a number; the XLSX keeps it as text.
//
// Streamed: rows go to the sink as they are read, in pieces of up to 64 KiB, and memory
// does not grow with the number of rows.
#pragma once

#include <string>
#include <string_view>

#include "console/audit_event.h"
#include "console/enrollment_export.h"
#include "data/db_pool.h"

namespace ludora {

inline constexpr const char* kCsvContentType = "text/csv; charset=utf-8";

// One field as it stands in the file: guarded, and quoted where it needs to be.
std::string CsvField(std::string_view text);

// Writes filter's rows to sink as CSV, after the audit entry "export csv". On kDone the
// sink has the whole file; on kDatabaseFailed it may have a part, which the caller must
// not let pass for the whole (cut the connection, or drop the file).
ExportOutcome ExportCsv(PooledSession& session, const EnrollmentFilter& filter,
                        const ByteSink& sink, const AuditWriter& audit);

}  // namespace ludora

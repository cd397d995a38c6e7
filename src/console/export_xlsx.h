// A competition's enrollments as an XLSX workbook (enrollment_export.h), one sheet with a
// bold title row that stays in view, fees as numbers in yuan, everything else as text
// (ID cards and telephone numbers too, so none turns into a number). Text cells are never
// formulas, so no cell can run as one.
//
// libxlsxwriter (Debian's 1.1.4) writes a workbook only to a file, and in its
// constant-memory mode keeps each row only until the next one begins: the sheet grows in
// a temporary file, the workbook is put together into another at the end, and that file
// then goes to the sink in pieces of 64 KiB. Memory does not grow with the number of
// rows; the disk holds the workbook twice for a moment. Both files live in a folder of
// their own, made below temp_dir (readable by this user only) and removed before
// ExportXlsx returns.
#pragma once

#include <string>
#include <string_view>

#include "console/audit_event.h"
#include "console/enrollment_export.h"
#include "data/db_pool.h"

namespace ludora {

inline constexpr const char* kXlsxContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// text as an XLSX cell keeps it: a "_xHHHH_" that stands in it is escaped ("_x005F_"
// before it), since readers take that form for the character numbered HHHH.
std::string XlsxText(std::string_view text);

// Writes filter's rows as a workbook, after the audit entry "export xlsx", and hands the
// file to sink. Nothing goes to the sink unless the whole workbook was written: on
// kDatabaseFailed, kWriteFailed or kNotAudited it has no byte.
ExportOutcome ExportXlsx(PooledSession& session, const EnrollmentFilter& filter,
                         const std::string& temp_dir, const ByteSink& sink,
                         const AuditWriter& audit);

}  // namespace ludora

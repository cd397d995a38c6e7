// The exports of a competition's enrollments, CSV and XLSX, filtered as the list is
// (the same "group", "state" and "search"), each written to the audit log by the export
// itself before its first byte (console/enrollment_export.h), and downloaded under the
// competition's name (ExportContentDisposition).
//
// An export is made into an unlinked temporary file first, and the file is then sent.
// The CSV's sink is called while the database's unbuffered result is being read: a sink
// that waited on a slow client would hold the result, and with it the session, for as
// long as the client took, until the database's own write time-out cut it half way. On
// disk the rows go as fast as the database gives them, the session goes back to the pool,
// and only then does the listener's thread feed the client at its own pace, with a
// Content-Length that lets it know a whole file from a cut one. An export that fails
// before it is whole is an error page, not a broken download. Memory does not grow with
// the rows; the disk holds the file until the download ends (unlinked, it goes with its
// descriptor, also when the process dies).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "console/export_csv.h"
#include "console/export_xlsx.h"
#include "console/layout.h"
#include "console/pages/enrollment_pages.h"

namespace ludora {
namespace {

constexpr std::string_view kLabel = "导出失败";
constexpr std::string_view kWhere = "控制台：";

// The folder for temporary files: TMPDIR, else /tmp (the packaged unit's is private).
std::string TempFolder() {
  const char* folder = getenv("TMPDIR");
  return folder != nullptr && *folder == '/' ? folder : "/tmp";
}

// A file in folder that no name leads to, readable by this user only.
UniqueFd UnlinkedFile(const std::string& folder) {
  UniqueFd file(open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file.Valid() || (errno != EOPNOTSUPP && errno != EISDIR)) return file;
  // A file system without O_TMPFILE: a named file, unlinked at once.
  std::string path = folder + "/ludora-export-XXXXXX";
  file.Reset(mkostemp(path.data(), O_CLOEXEC));
  if (file.Valid()) unlink(path.c_str());
  return file;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  return true;
}

PageReply Export(PageRequest& request, const ConsoleContext& context, bool xlsx) {
  PooledSession* database = request.Database();
  if (database == nullptr) return DatabaseAwayPage(request);
  const std::optional<bool> exists = CompetitionExists(*database, request.competition);
  if (!exists) return DatabaseAwayPage(request);
  if (!*exists) return NotFoundPage(request);

  const EnrollmentFilter filter = RequestedFilter(request);
  const std::string folder = TempFolder();
  UniqueFd file = UnlinkedFile(folder);
  ExportOutcome outcome{ExportResult::kWriteFailed, 0, 0};
  if (file.Valid()) {
    const ByteSink sink = [&file](std::string_view bytes) { return WriteAll(file.Get(), bytes); };
    outcome = xlsx ? ExportXlsx(*database, filter, folder, sink, request.AuditTo(*database))
                   : ExportCsv(*database, filter, sink, request.AuditTo(*database));
  }
  switch (outcome.result) {
    case ExportResult::kDone: {
      struct stat written {};
      if (fstat(file.Get(), &written) != 0) break;
      return FileAnswer(std::move(file), static_cast<uint64_t>(written.st_size),
                        xlsx ? kXlsxContentType : kCsvContentType,
                        {{"Content-Disposition",
                          ExportContentDisposition(request.competition, xlsx ? "xlsx" : "csv")}});
    }
    case ExportResult::kNotAudited:
      return ErrorPage(request, 503, "Not exported",
                       "The audit log did not take the entry of this export, so nothing was "
                       "exported. Try again in a moment.");
    case ExportResult::kDatabaseFailed:
      return DatabaseAwayPage(request);
    case ExportResult::kSinkStopped:
    case ExportResult::kWriteFailed:
      break;
  }
  // The sink here is a file: it stops only when the disk does.
  context.log.LogFailure(kLabel, kWhere,
                         std::string(xlsx ? "XLSX" : "CSV") + " export of \"" +
                             request.competition + "\": its file could not be written in " +
                             folder);
  return ErrorPage(request, 500, "Not exported",
                   "The export's file could not be written (the server's disk may be full). "
                   "Nothing was exported.");
}

}  // namespace

PageReply ExportCsvPage(PageRequest& request, const ConsoleContext& context) {
  return Export(request, context, false);
}

PageReply ExportXlsxPage(PageRequest& request, const ConsoleContext& context) {
  return Export(request, context, true);
}

}  // namespace ludora

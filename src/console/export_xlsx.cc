// The workbook through libxlsxwriter, and the finished file to the sink.
#include "console/export_xlsx.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <memory>
#include <vector>

#include "base/unique_fd.h"

namespace ludora {
namespace {

// Writes the rows through libxlsxwriter into a file in a private folder, closes the workbook, and
// only then reads that file back to the sink in pieces of this size. ForEachExportRow drives the
// writing, one sheet row for each enrollment. A failure before the close returns early, and the
// destructors free the workbook and remove the folder.
constexpr size_t kPieceBytes = 64 * 1024;
constexpr const char* kFileName = "enrollments.xlsx";

// A folder of its own for one export's files, removed with them when this goes.
class ExportFolder {
 public:
  explicit ExportFolder(const std::string& temp_dir) {
    std::string pattern = (temp_dir.empty() ? std::string("/tmp") : temp_dir) +
                          "/ludora-export-XXXXXX";
    // mkdtemp puts the chosen name into pattern itself and makes the folder with access for its
    // owner only. On failure path_ stays empty, which Made reports and the destructor takes as
    // nothing to remove.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ExportFolder() {
    if (path_.empty()) return;
    // The file goes first, because rmdir removes only an empty folder. After an early return there
    // may be no file, and the failed unlink is ignored.
    unlink(File().c_str());
    rmdir(path_.c_str());
  }
  ExportFolder(const ExportFolder&) = delete;
  ExportFolder& operator=(const ExportFolder&) = delete;

  bool Made() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }
  std::string File() const { return path_ + "/" + kFileName; }

 private:
  std::string path_;
};

// For a workbook given up before workbook_close: its memory is released and no file is put
// together.
struct WorkbookFree {
  void operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }
};
using Workbook = std::unique_ptr<lxw_workbook, WorkbookFree>;

bool IsHex(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// Column widths in characters: wide enough for an ID card, a trade number, a remark.
constexpr double kWidths[] = {8,  24, 12, 12, 6,  14, 14, 21, 16, 10, 8,  12,
                              10, 30, 20, 34, 10, 12, 12, 30, 20, 12, 12, 30};

// Sends the file at path to sink; false when the sink stopped or the file failed.
bool SendFile(const std::string& path, const ByteSink& sink, uint64_t* sent, bool* stopped) {
  UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.Valid()) return false;
  std::vector<char> piece(kPieceBytes);
  for (;;) {
    const ssize_t got = read(file.Get(), piece.data(), piece.size());
    if (got < 0) return false;
    if (got == 0) return true;
    // A refusal sets stopped, which is how the caller tells it from a file that could not be
    // opened or read. sent counts only pieces the sink took.
    if (!sink(std::string_view(piece.data(), static_cast<size_t>(got)))) {
      *stopped = true;
      return false;
    }
    *sent += static_cast<uint64_t>(got);
  }
}

}  // namespace

std::string XlsxText(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The length is tested before the characters, so none is read past the end. "_x0041_" becomes
    // "_x005F_x0041_". The loop moves on by one character, so in "_x0041_x0042_" the middle "_",
    // which ends one form and begins the next, is escaped too.
    if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && IsHex(text[i + 2]) &&
        IsHex(text[i + 3]) && IsHex(text[i + 4]) && IsHex(text[i + 5]) && text[i + 6] == '_') {
      kept += "_x005F";
    }
    kept += text[i];
  }
  return kept;
}

ExportOutcome ExportXlsx(PooledSession& session, const EnrollmentFilter& filter,
                         const std::string& temp_dir, const ByteSink& sink,
                         const AuditWriter& audit) {
  // Declared before the workbook and so destroyed after it: the workbook lets go of its files
  // before their folder is removed, and the path that tmpdir points to outlives it.
  ExportFolder folder(temp_dir);
  if (!folder.Made()) return {ExportResult::kWriteFailed, 0, 0};
  lxw_workbook_options options{};
  // In this mode a row can't be written to again once a later one has begun, so the titles go
  // first and line only grows.
  options.constant_memory = LXW_TRUE;
  options.tmpdir = const_cast<char*>(folder.Path().c_str());
  Workbook workbook(workbook_new_opt(folder.File().c_str(), &options));
  // A workbook that could not be made leaves sheet null as well, so one test covers both.
  lxw_worksheet* sheet = workbook ? workbook_add_worksheet(workbook.get(), "Enrollments") : nullptr;
  if (sheet == nullptr) return {ExportResult::kWriteFailed, 0, 0};
  lxw_format* bold = workbook_add_format(workbook.get());
  format_set_bold(bold);
  lxw_format* yuan = workbook_add_format(workbook.get());
  format_set_num_format(yuan, "0.00");

  const std::vector<std::string>& titles = ExportTitles();
  bool written = true;
  for (lxw_col_t column = 0; column < titles.size(); ++column) {
    const double width = column < std::size(kWidths) ? kWidths[column] : 12;
    // Once written is false the remaining calls are skipped, and the failure is kept for the test
    // below.
    written = written && worksheet_set_column(sheet, column, column, width, nullptr) == LXW_NO_ERROR;
  }
  worksheet_freeze_panes(sheet, 1, 0);
  for (lxw_col_t column = 0; column < titles.size(); ++column) {
    written = written &&
              worksheet_write_string(sheet, 0, column, titles[column].c_str(), bold) == LXW_NO_ERROR;
  }
  if (!written) return {ExportResult::kWriteFailed, 0, 0};

  lxw_row_t line = 0;
  ExportOutcome outcome =
      ForEachExportRow(session, filter, "export xlsx", audit, [&](const EnrollmentRow& row) {
        // Row 0 holds the titles, so the first enrollment goes to row 1.
        ++line;
        const std::vector<ExportCell> cells = ExportCells(row);
        for (lxw_col_t column = 0; column < cells.size() && written; ++column) {
          const ExportCell& cell = cells[column];
          if (cell.number) {
            // The fees carry two decimals; the row number is a whole number.
            written = worksheet_write_number(sheet, line, column, *cell.number,
                                             column == 0 ? nullptr : yuan) == LXW_NO_ERROR;
          } else if (!cell.text.empty()) {
            written = worksheet_write_string(sheet, line, column, XlsxText(cell.text).c_str(),
                                             nullptr) == LXW_NO_ERROR;
          }
        }
        // libxlsxwriter refuses a row past the sheet's 1,048,576 or a text over 32,767 characters;
        // the export then fails as a whole instead of leaving data out.
        return written;
      });
  // The sink has not been called yet, so a stop here can only come from the row function above,
  // whose false means a failed write.
  if (outcome.result == ExportResult::kSinkStopped) outcome.result = ExportResult::kWriteFailed;
  if (outcome.result != ExportResult::kDone) return outcome;
  // workbook_close writes the file and frees the workbook, whatever it returns.
  if (workbook_close(workbook.release()) != LXW_NO_ERROR) {
    return {ExportResult::kWriteFailed, outcome.rows, 0};
  }
  bool stopped = false;
  if (!SendFile(folder.File(), sink, &outcome.bytes, &stopped)) {
    outcome.result = stopped ? ExportResult::kSinkStopped : ExportResult::kWriteFailed;
  }
  return outcome;
}

}  // namespace ludora

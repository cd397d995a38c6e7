// CSV lines gathered into pieces for the sink.
#include "console/export_csv.h"

#include <vector>

namespace ludora {
namespace {

// Builds the CSV in one buffer that starts with the byte-order mark and the titles, then takes a
// line for each row that ForEachExportRow hands over. Once the buffer reaches this size it goes to
// the sink and is emptied, so a piece ends on a whole line and may run a little over. What remains
// is sent only after all rows were read.
constexpr size_t kPieceBytes = 64 * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

void AddLine(std::string& piece, const std::vector<std::string_view>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) piece += ',';
    piece += CsvField(fields[i]);
  }
  piece += "\r\n";
}

}  // namespace

std::string CsvField(std::string_view text) {
  std::string field;
  // The guard comes before the quoting so that it lands inside the quotes: =A1,B1 becomes
  // "'=A1,B1".
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
    field = "'";
  }
  field += text;
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char ch : field) {
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  return quoted + "\"";
}

ExportOutcome ExportCsv(PooledSession& session, const EnrollmentFilter& filter,
                        const ByteSink& sink, const AuditWriter& audit) {
  std::string piece(kByteOrderMark);
  uint64_t sent = 0;
  bool sink_stopped = false;
  const auto flush = [&] {
    sink_stopped = !sink(piece);
    sent += piece.size();
    piece.clear();
    return !sink_stopped;
  };
  std::vector<std::string_view> fields;
  for (const std::string& title : ExportTitles()) fields.push_back(title);
  AddLine(piece, fields);

  ExportOutcome outcome =
      ForEachExportRow(session, filter, "export csv", audit, [&](const EnrollmentRow& row) {
        // fields holds views of the cells' text, so cells must live until AddLine has copied them.
        const std::vector<ExportCell> cells = ExportCells(row);
        fields.clear();
        for (const ExportCell& cell : cells) fields.push_back(cell.text);
        AddLine(piece, fields);
        // False stops the reading of rows once the sink refuses a piece.
        return piece.size() < kPieceBytes || flush();
      });
  if (outcome.result == ExportResult::kDone && !piece.empty() && !flush()) {
    outcome.result = ExportResult::kSinkStopped;
  }
  outcome.bytes = sent;
  return outcome;
}

}  // namespace ludora

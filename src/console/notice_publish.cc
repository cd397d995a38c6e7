// Notice files from uploads, and their preview through the notice words' own reading.
#include "console/notice_publish.h"

#include <algorithm>
#include <optional>

#include "console/csv_rows.h"
#include "console/publish_names.h"
#include "console/record_text.h"
#include "data/store_layout.h"
#include "data/store_writer.h"

namespace ludora {
namespace {

constexpr const char* kShortRecord = "a record needs four lines: rank, code, name and result";
constexpr const char* kShortRecordCsv = "a record needs four columns: rank, code, name and result";

// The heading and the records of the upload, the heading first.
RecordsRead ReadNoticeRecords(const NoticeUpload& upload, const std::string& utf8,
                              const std::string& encoding) {
  RecordsRead read;
  if (upload.format == NoticeFormat::kText) {
    read = RecordsFromText(utf8);
    if (!read.records) return read;
    if (read.records->empty()) {
      read.error = "the upload holds no heading";
    } else if (read.records->front().lines.size() < 3) {
      read.error = "line " + std::to_string(read.records->front().source_line) +
                   ": the heading needs three lines before its \"~\": a first line (such as the "
                   "date), the event and the category, which the listing shows";
    } else {
      std::vector<RecordLines> body(read.records->begin() + 1, read.records->end());
      read.error = CheckRecordLength(body, 4, kShortRecord);
    }
  } else {
    const std::pair<const std::string*, const char*> fields[] = {
        {&upload.first_line, "the heading's first line"},
        {&upload.title, "the title"},
        {&upload.subtitle, "the subtitle"}};
    for (const auto& [field, what] : fields) {
      if (field->find_first_of("\r\n") != std::string::npos) {
        read.error = std::string(what) + " must not hold line breaks";
        return read;
      }
      StoreEncodedText encoded = EncodeForStore(*field, encoding);
      if (!encoded.bytes) {
        read.error = encoded.code_point != 0 ? NoFormMessage(encoded.code_point, what, encoding)
                                             : std::string(what) + " is no UTF-8 text";
        return read;
      }
    }
    if (upload.title.empty()) {
      read.error = "the notice needs a title";
      return read;
    }
    CsvRows rows = ReadCsv(utf8);
    if (!rows.rows) {
      read.error = rows.error;
      return read;
    }
    RecordsRead body = RecordsFromCsv(*rows.rows, upload.csv_heading);
    if (!body.records) return body;
    RecordLines heading;
    heading.source_line = 1;
    heading.one_line = true;  // the form's lines were checked; the column names are line 1
    heading.lines = {upload.first_line, upload.title, upload.subtitle};
    if (upload.csv_heading && !rows.rows->empty()) {
      // The column names, as the heading's last line; never shown as a record.
      std::string names;
      for (const std::string& field : rows.rows->front().fields) {
        if (field.empty()) continue;
        if (!names.empty()) names += ' ';
        names += field;
      }
      if (names.find_first_of("\r\n") != std::string::npos || names == "~") {
        read.error = "line 1: the column names cannot stand on one line";
        return read;
      }
      if (!names.empty()) heading.lines.push_back(names);
    }
    for (std::string& line : heading.lines) {
      line.erase(0, line.find_first_not_of(" \t"));
      line.erase(line.find_last_not_of(" \t") + 1);
    }
    read.records = std::vector<RecordLines>{heading};
    read.records->insert(read.records->end(), body.records->begin(), body.records->end());
    read.error = CheckRecordLength(*body.records, 4, kShortRecordCsv);
  }
  if (!read.error.empty()) read.records.reset();
  return read;
}

}  // namespace

PreparedNotice PrepareNotice(const StoreRoot& store, const NoticeUpload& upload) {
  PreparedNotice prepared;
  prepared.error = CheckNoticeName(upload.name);
  if (!prepared.error.empty()) return prepared;
  const std::string& encoding = store.Config().text_encoding;
  prepared.store_path = NoticeFile(upload.name);

  RecordFile file = MakeRecordFile(
      upload.bytes, upload.encoding,
      [&](const std::string& utf8) { return ReadNoticeRecords(upload, utf8, encoding); }, encoding);
  if (!file.error.empty()) {
    prepared.error = std::move(file.error);
    return prepared;
  }
  prepared.read_as = file.read_as;
  prepared.file_bytes = std::move(file.bytes);
  prepared.replaces = static_cast<bool>(store.OpenFile(prepared.store_path));

  const std::string file_text = StoreTextToUtf8(prepared.file_bytes, encoding);
  prepared.title = NoticeTitle(file_text);
  prepared.record_count = NoticeRecordCount(file_text);
  for (long long page = 0; page * kNoticeRecordsPerPage < static_cast<long long>(prepared.record_count);
       ++page) {
    prepared.pages.push_back(NoticePage(file_text, page, encoding));
  }
  return prepared;
}

PreparedNotice PublishNotice(const StoreRoot& store, const NoticeUpload& upload) {
  PreparedNotice prepared = PrepareNotice(store, upload);
  if (prepared.ok()) prepared.error = ReplaceStoreFile(store, prepared.store_path, prepared.file_bytes);
  return prepared;
}

std::string RemoveNotice(const StoreRoot& store, std::string_view name) {
  std::string error = CheckNoticeName(name);
  if (!error.empty()) return error;
  return RemoveStoreFile(store, NoticeFile(name));
}

}  // namespace ludora

// Publishing a notice: a result list with a heading, which "mreportselect" lists by its
// title and "mreportin" shows ten records a page. An upload is a text in the notice
// layout (a heading: a first line such as the date, the event, the category, more lines,
// "~"; then per participant rank, code, name, result, up to five more lines, "~") or a
// CSV with one row per participant, the heading then given by the form. It becomes
// ZPVpublicity/<name>.txt in `store.text_encoding`.
//
// Prepare first, show the preview, publish on the organiser's word; the preview is made
// by reading the prepared file's bytes back through the notice words' own functions.
//
// Plain functions of their arguments and the store: thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console/upload_text.h"
#include "data/notice_text.h"
#include "data/store_root.h"

namespace ludora {

enum class NoticeFormat { kText, kCsv };

// What a page hands over from its form.
struct NoticeUpload {
  std::string name;  // the notice's file name without ".txt" (see CheckNoticeName)
  NoticeFormat format = NoticeFormat::kText;
  UploadEncoding encoding = UploadEncoding::kDetect;
  std::string_view bytes;  // the uploaded file (or the pasted text), as sent
  // kCsv only: the heading's lines. The listing shows title + "--" + subtitle.
  std::string first_line;  // such as the event's date, "2024-05-19"
  std::string title;       // the event, "2024西湖10公里"
  std::string subtitle;    // the category, "男子组成绩公示"
  bool csv_heading = true;  // the first row names the columns; it becomes the heading's last line
};

struct PreparedNotice {
  std::string error;       // why the upload is refused; "" when it can be published
  std::string store_path;  // the notice file it becomes
  bool replaces = false;   // a notice of that name is there now and will be replaced
  std::string read_as;     // the encoding the upload was read in
  std::string file_bytes;  // the file, in the store's encoding
  std::string title;       // as "mreportselect" will list it
  size_t record_count = 0;
  std::vector<std::vector<NoticeRecord>> pages;  // as "mreportin" will show page 0, 1, ...

  bool ok() const { return error.empty(); }
};

// Checks and converts the upload, and previews it.
PreparedNotice PrepareNotice(const StoreRoot& store, const NoticeUpload& upload);

// PrepareNotice, then writes the file (atomically, replacing one of the same name). error
// is set when the upload is refused or the file could not be written; nothing is written
// then.
PreparedNotice PublishNotice(const StoreRoot& store, const NoticeUpload& upload);

// Removes the notice name; "" when it is gone (also when it was never there), else why not.
std::string RemoveNotice(const StoreRoot& store, std::string_view name);

}  // namespace ludora

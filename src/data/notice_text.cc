// Publicity notices on disk, and what the mini-program is shown of them.
#include "data/notice_text.h"

#include <algorithm>

#include "base/text_encoding.h"
#include "data/folder_scan.h"
#include "data/result_records.h"
#include "data/store_layout.h"

namespace ludora {
namespace {

bool IsAscii(std::string_view text) {
  for (char ch : text) {
    // The cast matters where char is signed: there a byte such as 0xE7 is negative and would never
    // compare as 0x80 or more.
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

std::string PublicityPath(std::string_view file_name) {
  return std::string(kPublicityFolder) + "/" + std::string(file_name);
}

}  // namespace

std::optional<std::string> ReadNoticeFile(const StoreRoot& store, const std::string& file_name) {
  std::optional<std::string> text = store.ReadText(PublicityPath(file_name));
  // An ASCII name has the same bytes in GBK, so a second read could only repeat the first failure.
  if (text || IsAscii(file_name)) return text;
  return store.ReadText(PublicityPath(Utf8ToGbk(file_name)));
}

std::string NoticeTitle(std::string_view text) {
  LineReader lines(text);
  std::string first, second, third;
  // The results of Next can be ignored because it stores "" once the text has ended. These are
  // plain lines, not group slots, so a one-line notice gets the title "--".
  lines.Next(&first);
  lines.Next(&second);
  lines.Next(&third);
  return second + "--" + third;
}

std::vector<NoticeRecord> NoticePage(std::string_view text, long long page,
                                     const std::string& encoding) {
  // Group 0 is the heading; page p holds groups 10p+1 to 10p+10. The bounds are wide
  // enough that no int page overflows them.
  const long long page_start = kNoticeRecordsPerPage * page + 1;
  // Page 2 has page_start 21 and last 30. Page -1 has page_start -9 and last 0; raising first to 1
  // keeps the heading, group 0, off that page.
  const long long first = std::max(page_start, 1LL);
  const long long last = page_start + kNoticeRecordsPerPage - 1;
  std::vector<NoticeRecord> records;
  LineGroupReader groups(text);
  // The reader only moves forward, so every page is reached by reading from the heading on. The
  // bound is tested before Next, so no group after last is read.
  for (long long number = 0; number <= last && groups.Next(); ++number) {
    if (number < first) continue;
    const LineGroupSlots& lines = groups.Slots();
    records.push_back({lines[0], lines[1], lines[2],
                       LeadingEncodedBytes(lines[3], kShownResultBytes, encoding)});
  }
  return records;
}

size_t NoticeRecordCount(std::string_view text) {
  size_t groups = 0;
  LineGroupReader reader(text);
  while (reader.Next()) ++groups;
  // The count is unsigned, so without the test a text with no complete group would wrap to a huge
  // number instead of giving 0.
  return groups == 0 ? 0 : groups - 1;
}

std::vector<NoticeEntry> ListNotices(const StoreRoot& store) {
  std::vector<NoticeEntry> notices;
  for (const FolderEntry& entry : ScanStoreFolder(store, kPublicityFolder, ".txt")) {
    if (entry.is_folder) continue;
    // Each notice is read and converted whole although its title needs only three lines, so a
    // listing's cost grows with the total size of the files.
    std::optional<std::string> text = ReadNoticeFile(store, entry.name);
    if (!text) continue;
    notices.push_back({EntryTitle(entry.name), NoticeTitle(*text)});
  }
  return notices;
}

}  // namespace ludora

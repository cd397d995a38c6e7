// Publicity notices: where they lie in the store and how their text is taken apart into
// the title and the pages of records that "mreportselect" and "mreportin" show. The
// console's preview of a notice is made by these same functions, so it shows what the
// mini-program will show.
//
// A notice is text in line groups: the first group is its heading (line 2 and line 3
// make its title), every further group one result record (rank, code, name, result).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/line_groups.h"
#include "data/store_root.h"

namespace ludora {

inline constexpr long long kNoticeRecordsPerPage = 10;

// The text, in UTF-8, of the file file_name (a UTF-8 name, extension included) of the
// publicity folder; nullopt when it cannot be read or lies outside the store. Folder
// listings show names held on disk in GBK converted to UTF-8, so a name that reaches
// no file is tried once more in its GBK form.
std::optional<std::string> ReadNoticeFile(const StoreRoot& store, const std::string& file_name);

// A notice's title: its second and third lines joined by "--"; lines it lacks are "".
std::string NoticeTitle(std::string_view text);

// One record as the notice pages show it.
struct NoticeRecord {
  std::string rank;
  std::string code;
  std::string name;
  std::string result;  // as much as the replies show (kShownResultBytes of encoding)
};

// Page page (from 0) of the records of a notice's UTF-8 text: records 10p+1 to 10p+10,
// counting the heading as 0, so the heading is on no page (not on a negative one either).
// encoding is the one the notice is stored in.
std::vector<NoticeRecord> NoticePage(std::string_view text, long long page,
                                     const std::string& encoding);

// The number of records of a notice's text, the heading not counted.
size_t NoticeRecordCount(std::string_view text);

// One notice as the listing offers it.
struct NoticeEntry {
  std::string filename;  // the file's title: its name without ".txt", UTF-8
  std::string title;     // NoticeTitle of its text
};

// Every readable notice of the publicity folder, by name. A notice that cannot be read
// (removed since the folder was read, unreadable, or a link leading out of the store)
// is left out, as "mreportin" could not send it either.
std::vector<NoticeEntry> ListNotices(const StoreRoot& store);

}  // namespace ludora

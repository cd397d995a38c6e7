// "mreportselect": the list of publicity notices the mini-program offers to open.
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "handlers/media/browsing_handlers.h"
#include "handlers/media/folder_scan.h"
#include "handlers/media/line_groups.h"
#include "handlers/media/notice_store.h"
#include "server/reply.h"

namespace ludora {
namespace {

// A notice's title: its second and third lines joined by "--"; lines it lacks are "".
std::string NoticeTitle(std::string_view text) {
  LineReader lines(text);
  std::string first, second, third;
  lines.Next(&first);
  lines.Next(&second);
  lines.Next(&third);
  return second + "--" + third;
}

}  // namespace

Outcome HandleNoticeList(Request& request, const HandlerContext& context) {
  const StoreRoot& store = context.store;
  JsonList notices("pn");
  for (const FolderEntry& entry : ScanStoreFolder(store, "ZPVpublicity", ".txt")) {
    if (entry.is_folder) continue;
    // Removed since the scan, unreadable, or a link leading out of the store: a notice
    // that "mreportin" could not send either is not offered.
    std::optional<std::string> text = ReadNoticeFile(store, entry.name);
    if (!text) continue;
    JsonObject item;
    item.Add("checked", "true");
    item.Add("name", NoticeTitle(*text));
    item.Add("filename", EntryTitle(entry.name));
    notices.AddItem(item.Finish());
  }
  SendReply(request.reply, notices.Finish(), ReplyDateNow());
  return Outcome::kReplied;
}

}  // namespace ludora

// "protocolcameraman": the photographers of one event, one folder each.
#include <string>

#include "base/json.h"
#include "data/query_params.h"
#include "data/store_layout.h"
#include "data/folder_scan.h"
#include "handlers/media/listing_and_inquiry.h"
#include "server/reply.h"

namespace ludora {

Outcome HandlePhotographerList(Request& request, const HandlerContext& context) {
  const std::string date = ExtractParam(request.target, "date=").value_or("");
  const std::string numnum = ExtractParam(request.target, "numnum=").value_or("");

  // Every entry is listed, files too: the store keeps only photographers' folders here.
  JsonList list("pn");
  for (const FolderEntry& entry :
       ScanStoreFolder(context.store, PhotoEventFolder(EventKey(date, numnum)), "")) {
    const std::string title = EntryTitle(entry.name);
    if (title.empty() || title == ".") continue;
    list.AddItem(JsonObject().Add("checked", "true").Add("name", title).Finish());
  }
  SendReply(request.reply, list.Finish(), ReplyDateNow());
  return Outcome::kReplied;
}

}  // namespace ludora

// "protocol9picname": one photographer's small pictures, nine titles a page.
#include <cstdint>
#include <string>

#include "base/json.h"
#include "data/query_params.h"
#include "data/store_layout.h"
#include "data/folder_scan.h"
#include "handlers/media/listing_and_inquiry.h"
#include "server/reply.h"

namespace ludora {
namespace {

constexpr int64_t kPageSize = 9;

}  // namespace

Outcome HandlePictureNames(Request& request, const HandlerContext& context) {
  const std::string date = ExtractParam(request.target, "date=").value_or("");
  const std::string numnum = ExtractParam(request.target, "numnum=").value_or("");
  const std::string name9pic = ExtractParam(request.target, "name9pic=").value_or("");
  const std::string page_text = ExtractParam(request.target, "pagenumber=").value_or("");

  // 64 bits, so that the first number of a page far beyond the last cannot overflow.
  const int64_t first = kPageSize * ParseLeadingInteger(page_text);
  const std::string folder =
      PhotoSizeFolder(EventKey(date, numnum), name9pic, kSmallPictureFolder);

  JsonList list("pn");
  int64_t number = -1;
  for (const FolderEntry& entry : ScanStoreFolder(context.store, folder, ".jpg")) {
    const std::string title = EntryTitle(entry.name);
    if (title.empty() || title == ".") continue;
    ++number;
    if (number < first) continue;
    if (number >= first + kPageSize) break;
    list.AddItem(JsonObject().Add("filename", title).Finish());
  }
  SendReply(request.reply, list.Finish(), ReplyDateNow());
  return Outcome::kReplied;
}

}  // namespace ludora

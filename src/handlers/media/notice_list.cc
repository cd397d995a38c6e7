// "mreportselect": the list of publicity notices the mini-program offers to open.
#include <string>

#include "base/json.h"
#include "data/notice_text.h"
#include "handlers/media/browsing_handlers.h"
#include "server/reply.h"

namespace ludora {

Outcome HandleNoticeList(Request& request, const HandlerContext& context) {
  JsonList notices("pn");
  for (const NoticeEntry& notice : ListNotices(context.store)) {
    JsonObject item;
    item.Add("checked", "true");
    item.Add("name", notice.title);
    item.Add("filename", notice.filename);
    notices.AddItem(item.Finish());
  }
  SendReply(request.reply, notices.Finish(), ReplyDateNow());
  return Outcome::kReplied;
}

}  // namespace ludora

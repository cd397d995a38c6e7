// "mreportin": one page of the result records of a publicity notice.
#include <optional>
#include <string>

#include "base/json.h"
#include "data/notice_text.h"
#include "data/query_params.h"
#include "handlers/media/browsing_handlers.h"
#include "server/reply.h"

namespace ludora {

Outcome HandleNoticePage(Request& request, const HandlerContext& context) {
  const std::string page_text = ExtractParam(request.target, "pagenum=").value_or("");
  const std::string name = ExtractParam(request.target, "filename=").value_or("");
  const StoreRoot& store = context.store;
  std::optional<std::string> text = ReadNoticeFile(store, name + ".txt");
  if (!text) return Outcome::kGaveUp;

  JsonList records("listData");
  for (const NoticeRecord& record :
       NoticePage(*text, ParseLeadingInteger(page_text), store.Config().text_encoding)) {
    JsonObject item;
    item.Add("rank", record.rank);
    item.Add("code", record.code);
    item.Add("name", record.name);
    item.Add("result", record.result);
    records.AddItem(item.Finish());
  }
  SendReply(request.reply, records.Finish(), request.worker_start_date);
  return Outcome::kReplied;
}

}  // namespace ludora

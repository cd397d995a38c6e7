// "mreportin": one page of the result records of a publicity notice.
#include <algorithm>
#include <optional>
#include <string>

#include "base/json.h"
#include "data/query_params.h"
#include "handlers/media/browsing_handlers.h"
#include "handlers/media/line_groups.h"
#include "handlers/media/notice_store.h"
#include "handlers/media/result_records.h"
#include "server/reply.h"

namespace ludora {
namespace {

constexpr long long kRecordsPerPage = 10;
constexpr size_t kResultBytes = 8;

std::string RecordItem(const LineGroupSlots& record, const std::string& encoding) {
  JsonObject item;
  item.Add("rank", record[0]);
  item.Add("code", record[1]);
  item.Add("name", record[2]);
  item.Add("result", LeadingEncodedBytes(record[3], kResultBytes, encoding));
  return item.Finish();
}

}  // namespace

Outcome HandleNoticePage(Request& request, const HandlerContext& context) {
  const std::string page_text = ExtractParam(request.target, "pagenum=").value_or("");
  const std::string name = ExtractParam(request.target, "filename=").value_or("");
  const StoreRoot& store = context.store;
  std::optional<std::string> text = ReadNoticeFile(store, name + ".txt");
  if (!text) return Outcome::kGaveUp;

  // Group 0 is the heading; page p holds groups 10p+1 to 10p+10, and no page holds the
  // heading, not even page -1. The bounds are wide enough that no int page overflows them.
  const long long page_start = kRecordsPerPage * ParseLeadingInteger(page_text) + 1;
  const long long first = std::max(page_start, 1LL);
  const long long last = page_start + kRecordsPerPage - 1;
  JsonList records("listData");
  LineGroupReader groups(*text);
  for (long long number = 0; number <= last && groups.Next(); ++number) {
    if (number >= first) records.AddItem(RecordItem(groups.Slots(), store.Config().text_encoding));
  }
  SendReply(request.reply, records.Finish(), request.worker_start_date);
  return Outcome::kReplied;
}

}  // namespace ludora

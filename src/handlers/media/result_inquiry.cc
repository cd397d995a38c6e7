// "protocolinquiry": a participant's rank and result, looked up in the event's result
// files A to H, in that order; the first record with the code wins.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "data/query_params.h"
#include "data/result_records.h"
#include "data/store_layout.h"
#include "handlers/media/listing_and_inquiry.h"
#include "server/reply.h"

namespace ludora {
namespace {

constexpr std::string_view kNotFoundBody = "{\"tip\":\"未查到记录\"}";

}  // namespace

Outcome HandleResultInquiry(Request& request, const HandlerContext& context) {
  const std::string date = ExtractParam(request.target, "date=").value_or("");
  const std::string numnum = ExtractParam(request.target, "numnum=").value_or("");
  const std::string code = ResultCodeAsAsked(ExtractParam(request.target, "numcode=").value_or(""));

  std::optional<StoredResult> found = FindStoredResult(context.store, EventKey(date, numnum), code);
  const std::string body =
      found ? "{\"tip\":" + JsonString(found->sentence) + "}" : std::string(kNotFoundBody);
  SendReply(request.reply, body, request.worker_start_date);
  return Outcome::kReplied;
}

}  // namespace ludora

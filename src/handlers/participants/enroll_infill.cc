// "enrollinfill": the participant's newest enrollment, to fill in a new form from it.
#include <optional>
#include <string>
#include <vector>

#include "data/db_pool.h"
#include "base/json.h"
#include "data/query_params.h"
#include "handlers/participants/enrollment_body.h"
#include "handlers/participants/enrollment_queries.h"
#include "server/reply.h"
#include "wechat/openid_fetch.h"

namespace ludora {
namespace {

constexpr const char* kNewestEnrollment =
    "select * from enrolllist WHERE `openid`=?  order by id desc limit 0,1";

}  // namespace

Outcome HandleEnrollInfill(Request& request, const HandlerContext& context) {
  std::optional<std::string> code = ExtractParam(request.target, "code=");
  if (!code || code->empty()) return Outcome::kGaveUp;

  const std::string openid = FetchOpenid(context.wechat, context.tls, context.wechat.app_in, *code);
  // A failed login has no enrollments: rows stored under an empty openid are nobody's.
  std::optional<std::vector<DbRow>> rows = std::vector<DbRow>{};
  if (!openid.empty()) {
    rows = QueryOnce(context.databases, "sporters", kNewestEnrollment, {openid});
  }
  if (!rows) return Outcome::kGaveUp;

  JsonObject body;
  if (rows->empty()) {
    body.Add("oldguest", "0");
  } else {
    AddEnrollmentMembers(body, rows->front());
    body.Add("oldguest", "1");
  }
  SendReply(request.reply, body.Finish(), ReplyDateNow());
  return Outcome::kReplied;
}

}  // namespace ludora

// "enrollcheck=" and "enrollcheck3=": a participant's paid enrollments, one per page,
// newest first.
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

constexpr const char* kPaidEnrollmentOnPage =
    "select * from enrolllist WHERE `openid`=? AND `payed`=\"payed\" order by id desc "
    "limit ?,1";

Outcome ReplyWithPaidEnrollment(Request& request, const HandlerContext& context,
                                const MiniProgramApp& app) {
  const int page = ParseLeadingInteger(ExtractParam(request.target, "pagenum=").value_or(""));
  std::optional<std::string> code = ExtractParam(request.target, "code=");
  if (!code || code->empty()) return Outcome::kGaveUp;
  // No page lies before the first, so there is nothing to look up.
  if (page < 0) return Outcome::kGaveUp;

  const std::string openid = FetchOpenid(context.wechat, context.tls, app, *code);
  // A failed login has no enrollments: rows stored under an empty openid are nobody's.
  std::optional<std::vector<DbRow>> rows = std::vector<DbRow>{};
  if (!openid.empty()) {
    rows = QueryOnce(context.databases, "sporters", kPaidEnrollmentOnPage,
                     {openid, std::to_string(page)});
  }
  if (!rows) return Outcome::kGaveUp;

  std::string body;
  if (!rows->empty()) {
    JsonObject enrollment;
    AddEnrollmentMembers(enrollment, rows->front());
    body = enrollment.Finish();
  }
  SendReply(request.reply, body, ReplyDateNow());
  return Outcome::kReplied;
}

}  // namespace

Outcome HandleEnrollCheck(Request& request, const HandlerContext& context) {
  return ReplyWithPaidEnrollment(request, context, context.wechat.app_in);
}

Outcome HandleEnrollCheck3(Request& request, const HandlerContext& context) {
  return ReplyWithPaidEnrollment(request, context, context.wechat.app_3);
}

}  // namespace ludora

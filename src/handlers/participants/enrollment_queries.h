// A participant's own enrollments, found by the openid the login exchange gives for the
// request's login code. Each command word logs in through its own mini-program.
#pragma once

#include "handlers/handler_context.h"
#include "server/request.h"

namespace ludora {

// "enrollinfill": the newest enrollment, paid or not, with "oldguest":"1", so that the
// mini-program can fill a new form from it; {"oldguest":"0"} when there is none. Logs in
// through config.wechat.app_in.
Outcome HandleEnrollInfill(Request& request, const HandlerContext& context);

// "enrollcheck=": the paid enrollment on page "pagenum=" (0 the newest, one per page;
// the page read as atoi reads it, absent or no digits being 0), or an empty body when
// there is none on that page. Logs in through config.wechat.app_in.
Outcome HandleEnrollCheck(Request& request, const HandlerContext& context);

// "enrollcheck3=": the same, logging in through config.wechat.app_3.
Outcome HandleEnrollCheck3(Request& request, const HandlerContext& context);

// A login that yields no openid finds nothing: {"oldguest":"0"} and an empty body.
// All three give up without a reply when "code=" is absent or empty, the database cannot
// be reached or the query fails; the two paging ones also for a negative page.

}  // namespace ludora

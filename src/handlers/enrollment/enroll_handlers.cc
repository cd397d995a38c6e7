// Each entry point is the shared enrollment flow with its own mini-program and the
// catalogue that mini-program shows.
#include "handlers/enrollment/enroll_handlers.h"

#include "handlers/enrollment/enrollment_flow.h"

namespace ludora {

Outcome HandleEnrollIn(Request& request, const HandlerContext& context) {
  return ServeEnrollment(request, context, context.wechat.app_in, "list");
}

Outcome HandleEnrollZz(Request& request, const HandlerContext& context) {
  return ServeEnrollment(request, context, context.wechat.app_zz, "list");
}

Outcome HandleEnroll3(Request& request, const HandlerContext& context) {
  return ServeEnrollment(request, context, context.wechat.app_3, "list3");
}

}  // namespace ludora

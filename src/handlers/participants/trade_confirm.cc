// Payment confirmation. The mini-program's word alone could mark any enrollment paid,
// so WeChat Pay is asked first, and the database is touched only after it has vouched
// for the trade.
#include "handlers/participants/trade_confirm.h"

#include <optional>
#include <string>

#include "data/db_pool.h"
#include "data/query_params.h"
#include "wechat/order_query.h"

namespace ludora {
namespace {

// The enrollment does not say which mini-program it came from, so each one's orders
// are searched.
bool PaidUnderAnyApp(const Config& config, const std::string& trade_no) {
  for (const MiniProgramApp* app :
       {&config.wechat.app_in, &config.wechat.app_3, &config.wechat.app_zz}) {
    if (!app->id.empty() && QueryTradePaid(config, app->id, trade_no)) return true;
  }
  return false;
}

}  // namespace

Outcome HandleTradeConfirm(Request& request) {
  const std::optional<std::string> trade_no = ExtractParam(request.target, "TradeNo=");
  if (!trade_no || trade_no->empty()) return Outcome::kGaveUp;
  if (!PaidUnderAnyApp(request.config, *trade_no)) return Outcome::kReplied;

  std::optional<PooledSession> session = request.databases.Acquire("sporters");
  if (!session) return Outcome::kGaveUp;
  // Whether rows changed or the statement failed, the mini-program hears nothing.
  session->Execute("UPDATE `enrolllist` SET `payed`='payed' WHERE `TradeNo`=?", {*trade_no});
  return Outcome::kReplied;
}

}  // namespace ludora

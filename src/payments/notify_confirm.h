// What the notifications of both APIs share once their own checks hold: the trade number
// as the error log shows it, the apps a notification may name, and a database session
// that keeps the answer within WeChat Pay's 5 seconds whatever the database does.
//
// Plain functions; NotifySession is used by one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "data/db_pool.h"

namespace ludora {

// The trade number as the error log shows it. A refused body may come from anyone who
// finds the notify address: a line break in it would forge entries in the log, a long
// one would fill it. WeChat Pay's own are a few dozen letters, digits and marks.
std::string LoggedTradeNo(std::string_view trade_no);

// True when appid is one of the three mini-programs'.
bool KnownApp(const WechatConfig& wechat, const std::string& appid);

// A session on "sporters" for a notification's statements: waited for a second at most,
// and waiting for a row lock held elsewhere (a confirmation of the same trade on another
// node, a long statement) a short while only, so that the answer comes within WeChat
// Pay's 5 s; the notification is then refused, and WeChat Pay tries again later. The
// lock wait is put back when the session goes back to the pool.
class NotifySession {
 public:
  explicit NotifySession(DbPool& databases);
  ~NotifySession();
  NotifySession(const NotifySession&) = delete;
  NotifySession& operator=(const NotifySession&) = delete;

  // Null when no session could be had in time.
  PooledSession* get() { return ready_ ? &*session_ : nullptr; }

 private:
  std::optional<PooledSession> session_;
  bool ready_ = false;
};

}  // namespace ludora

// The shared parts of the notifications' handling.
#include "payments/notify_confirm.h"

#include <chrono>

namespace ludora {
namespace {

// WeChat Pay waits 5 s for the answer. A row lock held elsewhere is waited on this long
// at most; the answer is then a refusal, and WeChat Pay tries again later.
constexpr int kLockWaitS = 2;
constexpr int kSessionWaitMs = 1000;

}  // namespace

std::string LoggedTradeNo(std::string_view trade_no) {
  constexpr size_t kMostShown = 64;
  if (trade_no.empty()) return "none";
  std::string shown(trade_no.substr(0, kMostShown));
  for (char& ch : shown) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte > 0x7E) ch = '?';
  }
  if (trade_no.size() > kMostShown) shown += "...";
  return shown;
}

bool KnownApp(const WechatConfig& wechat, const std::string& appid) {
  return !appid.empty() &&
         (appid == wechat.app_in.id || appid == wechat.app_3.id || appid == wechat.app_zz.id);
}

NotifySession::NotifySession(DbPool& databases)
    : session_(databases.Acquire("sporters", std::chrono::milliseconds(kSessionWaitMs))) {
  ready_ = session_ &&
           session_->Execute("SET SESSION innodb_lock_wait_timeout = " + std::to_string(kLockWaitS))
               .has_value();
}

NotifySession::~NotifySession() {
  if (ready_) session_->Execute("SET SESSION innodb_lock_wait_timeout = DEFAULT");
}

}  // namespace ludora

// WeChat Pay as everything above this layer asks it, whichever API is chosen. New orders
// are placed under pay.api; every later call about an order (its query, close, refund
// and refund query) goes under the API that placed it, which its payment record names,
// so an order placed under v2 is still confirmed, closed and refunded after a switch to
// v3, and one placed under v3 after a switch back. Each call answers in the same struct
// under both APIs.
//
//   PayClient pay(config.pay, config.tls);
//   pay.Start();                       // platform certificates, when v3 fetches them
//   OrderState state = pay.QueryOrder(trade.api, trade.appid, trade.trade_no);
//
// Ownership: PayClient borrows the configuration parts (they must outlive it) and owns
// the v3 keys and the thread that keeps their platform certificates. Thread-safety:
// every call may be made from any number of threads at once; Start and Stop from one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "wechat/close_order.h"
#include "wechat/order_query.h"
#include "wechat/pay_v3_keys.h"
#include "wechat/refund_query.h"
#include "wechat/refund_request.h"

namespace ludora {

class PlatformCertificateKeeper;

// The API an order was placed under, as `payment`.`api` stores it.
enum class PayApi { kV2, kV3 };
const char* PayApiName(PayApi api);  // "v2", "v3"
// "v3" is kV3; anything else (a record from before the column, NULL) kV2.
PayApi PayApiNamed(std::string_view name);

class PayClient {
 public:
  // Loads API v3's keys when pay.v3_key is set (the configuration's load checked them).
  PayClient(const PayConfig& pay, const TlsConfig& tls);
  ~PayClient();  // Stop
  PayClient(const PayClient&) = delete;
  PayClient& operator=(const PayClient&) = delete;

  // Keeps the platform certificates from now on, when v3 verifies with them.
  void Start();
  void Stop();

  const PayConfig& Pay() const { return pay_; }
  const TlsConfig& Tls() const { return tls_; }
  // The API new orders are placed under (pay.api).
  PayApi OrderApi() const;
  // API v3's keys; null when v3 is not configured (no pay.v3_key).
  const PayV3Keys* V3() const { return v3_.get(); }

  // Where trade out_trade_no, placed under api for the mini-program app_id, stands.
  OrderState QueryOrder(PayApi api, const std::string& app_id,
                        const std::string& out_trade_no) const;
  // The paid order when QueryOrder says kPaid; nothing for every other answer.
  std::optional<PaidOrder> QueryPaidOrder(PayApi api, const std::string& app_id,
                                          const std::string& out_trade_no) const;
  OrderClose CloseOrder(PayApi api, const std::string& app_id,
                        const std::string& out_trade_no) const;
  RefundResult RequestRefund(PayApi api, const RefundRequest& request) const;
  RefundState QueryRefund(PayApi api, const std::string& app_id,
                          const std::string& out_refund_no) const;

  // Why a call under api cannot be made at all, or "": v2 without pay.merchant_key, v3
  // without its keys. Such a call sends nothing and fails with this problem.
  std::string Unavailable(PayApi api) const;

 private:
  const PayConfig& pay_;
  const TlsConfig& tls_;
  std::unique_ptr<PayV3Keys> v3_;
  std::string v3_problem_;  // why v3_ is null although pay.v3_key is set
  std::unique_ptr<PlatformCertificateKeeper> keeper_;
};

}  // namespace ludora

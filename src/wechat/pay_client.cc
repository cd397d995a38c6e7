// Each call goes to its API's own client: v2's signed XML (pay_call.h) or v3's signed
// JSON (pay_v3_orders.h). An API without its keys sends nothing: a v2 request signed with
// an empty key, or a v3 one unsigned, would only be turned away, after a round trip.
#include "wechat/pay_client.h"

#include "wechat/pay_v3_certificates.h"
#include "wechat/pay_v3_orders.h"

namespace ludora {

// Routes each order and refund call to the v2 or v3 function for the PayApi the caller passes, not
// the configured one. The constructor loads the v3 keys; a failed load leaves v3_ null and its
// reason in v3_problem_. QueryOrder, CloseOrder, RequestRefund and QueryRefund first ask
// Unavailable, and a reason it gives comes back in the result's text field with the rest at its
// defaults.
const char* PayApiName(PayApi api) { return api == PayApi::kV3 ? "v3" : "v2"; }

PayApi PayApiNamed(std::string_view name) { return name == "v3" ? PayApi::kV3 : PayApi::kV2; }

PayClient::PayClient(const PayConfig& pay, const TlsConfig& tls) : pay_(pay), tls_(tls) {
  // Leaving here keeps v3_problem_ empty too, which is how Unavailable tells v3 not configured
  // from v3 keys that failed to load.
  if (pay.v3_key.empty()) return;
  PayV3KeyProblem problem;
  v3_ = PayV3Keys::Load(pay, &problem);
  if (!v3_) {
    v3_problem_ = problem.key + ": " + problem.problem;
    return;
  }
  if (v3_->WantsPlatformCertificates()) {
    keeper_ = std::make_unique<PlatformCertificateKeeper>(pay_, tls_, *v3_);
    PlatformCertificateKeeper* keeper = keeper_.get();
    // The callback holds a bare pointer to the object keeper_ owns. keeper_ is declared after v3_,
    // so it is destroyed first, and the refresher must not be called once that has happened.
    v3_->SetRefresher([keeper](bool wait) { keeper->Refresh(wait); });
  }
}

PayClient::~PayClient() { Stop(); }

void PayClient::Start() {
  if (keeper_) keeper_->Start();
}

void PayClient::Stop() {
  if (keeper_) keeper_->Stop();
}

PayApi PayClient::OrderApi() const { return PayApiNamed(pay_.api); }

// For v3 the text is non-empty whenever v3_ is null, so a caller that got "" may dereference v3_;
// the calls below rely on it.
std::string PayClient::Unavailable(PayApi api) const {
  if (api == PayApi::kV2) {
    return pay_.merchant_key.empty()
               ? "pay.merchant_key is not set, and WeChat Pay is asked about an order placed "
                 "under v2 with it"
               : "";
  }
  if (v3_) return "";
  return v3_problem_.empty() ? "API v3 is not configured (pay.v3_key is not set)" : v3_problem_;
}

OrderState PayClient::QueryOrder(PayApi api, const std::string& app_id,
                                 const std::string& out_trade_no) const {
  if (const std::string problem = Unavailable(api); !problem.empty()) {
    OrderState state;
    state.problem = problem;
    return state;
  }
  return api == PayApi::kV3 ? QueryOrderStateV3(pay_, tls_, *v3_, app_id, out_trade_no)
                            : QueryOrderState(pay_, tls_, app_id, out_trade_no);
}

std::optional<PaidOrder> PayClient::QueryPaidOrder(PayApi api, const std::string& app_id,
                                                   const std::string& out_trade_no) const {
  OrderState state = QueryOrder(api, app_id, out_trade_no);
  // An unavailable API, a failed query and an unpaid order all end as nullopt here; a caller that
  // needs the reason calls QueryOrder.
  if (state.state != OrderState::kPaid) return std::nullopt;
  return std::move(state.paid);
}

OrderClose PayClient::CloseOrder(PayApi api, const std::string& app_id,
                                 const std::string& out_trade_no) const {
  if (const std::string problem = Unavailable(api); !problem.empty()) {
    OrderClose close;
    close.problem = problem;
    return close;
  }
  // ludora:: is needed: inside the class the bare name finds the member CloseOrder, which hides
  // the free function. The v3 call takes no app_id.
  return api == PayApi::kV3 ? CloseOrderV3(pay_, tls_, *v3_, out_trade_no)
                            : ludora::CloseOrder(pay_, tls_, app_id, out_trade_no);
}

RefundResult PayClient::RequestRefund(PayApi api, const RefundRequest& request) const {
  if (const std::string problem = Unavailable(api); !problem.empty()) {
    RefundResult result;
    result.detail = problem;
    return result;
  }
  return api == PayApi::kV3 ? RequestRefundV3(pay_, tls_, *v3_, request)
                            : ludora::RequestRefund(pay_, tls_, request);
}

RefundState PayClient::QueryRefund(PayApi api, const std::string& app_id,
                                   const std::string& out_refund_no) const {
  if (const std::string problem = Unavailable(api); !problem.empty()) {
    RefundState state;
    state.problem = problem;
    return state;
  }
  return api == PayApi::kV3 ? QueryRefundV3(pay_, tls_, *v3_, out_refund_no)
                            : ludora::QueryRefund(pay_, tls_, app_id, out_refund_no);
}

}  // namespace ludora

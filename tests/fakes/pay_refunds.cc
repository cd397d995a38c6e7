// The fake WeChat Pay's refunds and refund queries (the rest of PayService is in
// pay_service.cc). A refund number stands for one refund for good: asked again, it
// answers the refund it made, so a client that lost an answer can ask again without
// refunding twice, as WeChat Pay promises.
#include <charconv>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_random.h"
#include "pay_service.h"

namespace ludora::fake {
namespace {

// A name that is not in the map reads as "", so callers handle a missing field and an empty one as
// the same case.
std::string Field(const PayFields& fields, const std::string& name) {
  auto found = fields.find(name);
  return found == fields.end() ? "" : found->second;
}

// A fee in fen: 1 to 10 digits, nothing else; nullopt otherwise.
std::optional<long long> Fen(const std::string& text) {
  long long fen = 0;
  const char* end = text.data() + text.size();
  auto [stop, code] = std::from_chars(text.data(), end, fen);
  // from_chars stops at the first character it cannot read, so "12a" leaves stop short of end and
  // is refused. The limit of ten digits keeps a fee at or below 9999999999, far inside long long,
  // so the arithmetic on fees in Refund cannot overflow.
  if (text.empty() || text.size() > 10 || code != std::errc() || stop != end || fen < 0) {
    return std::nullopt;
  }
  return fen;
}

// A refund id in WeChat Pay's shape: "50" and 27 digits.
std::string MakeRefundId() { return "50" + RandomText(27, "0123456789"); }

// The local time as WeChat Pay writes a refund's success time: yyyy-MM-dd HH:mm:ss.
std::string SuccessTime() { return LocalTimeText("%Y-%m-%d %H:%M:%S"); }

// A refusal by the business rules. SignedAnswer adds return_code SUCCESS and a signature to it, so
// a client must read result_code as well; PayFailure's refusals stop at return_code.
PayFields Refused(const std::string& err_code, const std::string& description) {
  return {{"result_code", "FAIL"}, {"err_code", err_code}, {"err_code_des", description}};
}

}  // namespace

// How many refund requests a REFUNDFAILn marker in text fails; -1 for every one, 0
// without a marker.
int RefundFailuresAsked(const std::string& text) {
  constexpr std::string_view kMarker = "REFUNDFAIL";
  const std::size_t at = text.find(kMarker);
  if (at == std::string::npos) return 0;
  const std::size_t digit = at + kMarker.size();
  // One digit is read, from the first marker found: "REFUNDFAIL2" gives 2, "REFUNDFAIL12" gives 1,
  // and "REFUNDFAIL0" gives 0, the same as no marker.
  if (digit < text.size() && text[digit] >= '0' && text[digit] <= '9') return text[digit] - '0';
  return -1;
}

bool PayService::Marked(const std::string& trade_no, const Trade& trade, const char* marker) {
  return trade_no.find(marker) != std::string::npos ||
         trade.openid.find(marker) != std::string::npos;
}

std::string PayService::Refund(const PayFields& refund, bool certified) {
  if (!certified) {
    return PayFailure("client certificate required: this call needs the merchant's API "
                      "certificate");
  }
  const std::string appid = Field(refund, "appid");
  const std::string trade_no = Field(refund, "out_trade_no");
  const std::string refund_no = Field(refund, "out_refund_no");
  const std::optional<long long> total_fee = Fen(Field(refund, "total_fee"));
  const std::optional<long long> refund_fee = Fen(Field(refund, "refund_fee"));
  // These checks need no trade, so they run before the lock, and a malformed request uses up none
  // of a marker's failures. A total_fee of 0 passes here and is left to the comparison with
  // paid_fee.
  if (refund_no.empty() || !total_fee || !refund_fee || *refund_fee == 0) {
    return SignedAnswer(Refused("PARAM_ERROR", "out_refund_no, total_fee and refund_fee are "
                                               "required, the fees as whole fen"),
                        appid, trade_no);
  }
  PayFields answer;
  {
    std::lock_guard lock(mutex_);
    auto found = trades_.find(trade_no);
    // A trade placed under another appid is treated as unknown, so the answer does not reveal that
    // the number exists.
    Trade* trade = found != trades_.end() && found->second.appid == appid ? &found->second
                                                                           : nullptr;
    auto made = refunds_.find(refund_no);
    if (trade == nullptr) {
      answer = Refused("ORDERNOTEXIST", "order does not exist");
    } else if (made != refunds_.end()) {
      // Looking for an earlier refund comes before the marker, paid and fee checks, so a repeat
      // still succeeds when nothing is left to refund. The fee is compared as text: a repeat must
      // spell it as the first request did.
      if (made->second.trade_no != trade_no || made->second.refund_fee != Field(refund, "refund_fee")) {
        answer = Refused("PARAM_ERROR", "out_refund_no was used for another refund");
      } else {
        answer = {{"result_code", "SUCCESS"}, {"refund_id", made->second.refund_id}};
      }
    } else if (int failures = RefundFailuresAsked(trade_no + " " + trade->openid);
               failures != 0 && (failures < 0 || trade->refund_failures < failures)) {
      // With REFUNDFAIL2 the count goes 0 to 1 and 1 to 2 on the first two requests; the third
      // finds 2 < 2 false and goes on to the checks below. Nothing is recorded under the refund
      // number, so the client can use it again. The space joining trade number and openid stops a
      // marker from forming across the two.
      ++trade->refund_failures;
      answer = Refused("SYSTEMERROR", "system error: ask again with the same out_refund_no");
    } else if (!trade->paid) {
      // Tested before the fees because paid_fee is empty until payment, and the next check would
      // then blame total_fee.
      answer = Refused("ERROR", "order not paid");
    } else if (std::to_string(*total_fee) != trade->paid_fee) {
      answer = Refused("PARAM_ERROR", "total_fee is not the fee paid");
    } else if (*refund_fee > *total_fee - trade->refunded) {
      // total_fee equals the fee paid by now, so the difference is what is left. With 100 paid and
      // 60 refunded, 50 is refused and 40 accepted.
      answer = Refused("ERROR", "refund_fee exceeds what is left of the fee paid");
    } else {
      // The record, the trade's refunded sum and its refund_nos change together under the lock.
      // QueryRefund walks refund_nos and looks each number up in refunds_, so a number in one
      // without the other would break it.
      RefundRecord& record = refunds_[refund_no];
      record.trade_no = trade_no;
      record.refund_id = MakeRefundId();
      record.refund_fee = Field(refund, "refund_fee");
      trade->refunded += *refund_fee;
      trade->refund_nos.push_back(refund_no);
      answer = {{"result_code", "SUCCESS"}, {"refund_id", record.refund_id}};
    }
    // Shared by a new refund and a repeated one, so both carry the same fields. trade is not null
    // here, since a null trade was answered with a refusal.
    if (answer["result_code"] == "SUCCESS") {
      answer["transaction_id"] = trade->transaction_id;
      answer["out_trade_no"] = trade_no;
      answer["out_refund_no"] = refund_no;
      answer["refund_fee"] = Field(refund, "refund_fee");
      answer["total_fee"] = trade->paid_fee;
      answer["cash_fee"] = trade->paid_fee;
      answer["cash_refund_fee"] = Field(refund, "refund_fee");
    }
  }
  // Signing needs no lock: answer holds its own copies, and SignedAnswer reads none of the trades
  // or refunds.
  return SignedAnswer(answer, appid, trade_no);
}

void PayService::ListRefund(const std::string& refund_no, const Trade& trade, int n,
                            PayFields* answer) {
  // The caller must hold mutex_, as this changes the record, and must pass a recorded number,
  // since at() throws for an unknown one.
  RefundRecord& record = refunds_.at(refund_no);
  ++record.queries;
  std::string status = "PROCESSING";
  if (record.queries > 1) {
    // The count was raised just above, so the first listing sees 1 and stays PROCESSING, while the
    // second sees 2 and gets the end state. If both markers are present, REFUNDCHANGE wins.
    status = Marked(record.trade_no, trade, "REFUNDCHANGE")  ? "CHANGE"
             : Marked(record.trade_no, trade, "REFUNDCLOSE") ? "REFUNDCLOSE"
                                                             : "SUCCESS";
  }
  const std::string suffix = "_" + std::to_string(n);
  (*answer)["out_refund_no" + suffix] = refund_no;
  (*answer)["refund_id" + suffix] = record.refund_id;
  (*answer)["refund_fee" + suffix] = record.refund_fee;
  (*answer)["refund_status" + suffix] = status;
  (*answer)["refund_channel" + suffix] = "ORIGINAL";
  if (status == "SUCCESS") {
    // The time is fixed at the first SUCCESS answer and kept, so later queries repeat it instead
    // of moving with the clock.
    if (record.success_time.empty()) record.success_time = SuccessTime();
    (*answer)["refund_success_time" + suffix] = record.success_time;
  }
}

std::string PayService::QueryRefund(const PayFields& query) {
  const std::string appid = Field(query, "appid");
  const std::string refund_no = Field(query, "out_refund_no");
  std::string trade_no = Field(query, "out_trade_no");
  PayFields answer = Refused("REFUNDNOTEXIST", "not exist");
  {
    std::lock_guard lock(mutex_);
    std::vector<std::string> listed;
    // A refund number takes precedence over a trade number. If it is unknown the query finds
    // nothing, even when the trade named beside it has refunds. If it is known, its own trade
    // replaces the one in the query, for the appid check and for choosing the signing key.
    if (!refund_no.empty()) {
      auto made = refunds_.find(refund_no);
      if (made != refunds_.end()) {
        trade_no = made->second.trade_no;
        listed.push_back(refund_no);
      }
    } else if (auto found = trades_.find(trade_no); found != trades_.end()) {
      listed = found->second.refund_nos;
    }
    auto found = trades_.find(trade_no);
    // The appid is checked here for both ways of searching. A trade without refunds also keeps the
    // REFUNDNOTEXIST answer set at the start.
    if (!listed.empty() && found != trades_.end() && found->second.appid == appid) {
      const Trade& trade = found->second;
      answer = {{"result_code", "SUCCESS"},
                {"transaction_id", trade.transaction_id},
                {"out_trade_no", trade_no},
                {"total_fee", trade.paid_fee},
                {"cash_fee", trade.paid_fee},
                {"refund_count", std::to_string(listed.size())}};
      for (std::size_t n = 0; n < listed.size(); ++n) {
        ListRefund(listed[n], trade, static_cast<int>(n), &answer);
      }
    }
  }
  return SignedAnswer(answer, appid, trade_no);
}

}  // namespace ludora::fake

// Orders as the payment tests store them and look at them: enrollment rows and the
// payment record the enrollment would have written, in the private MariaDB's "sporters"
// or a scratch copy of its tables.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/wechat_fake_suite.h"

namespace ludora::testing {

// One stored order: what its payment record says and what its rows say; "" for a column
// that is NULL, or for all of them without a record.
struct StoredOrder {
  std::vector<std::string> marks;  // `payed` of each enrollment row
  std::string confirmed_by, fee_paid, transaction_id, time_end, confirmed_at, refund_state, api;
};

// Stores rows enrollment rows of trade_no in database (their `id` the time now, or id)
// and, when fee is given, its payment record: the ordering app, the fee ordered and the
// API that placed the order. A failure fails the current test.
void StoreOrder(const std::string& database, const std::string& trade_no,
                const std::string& appid, const std::optional<std::string>& fee, int rows = 1,
                const std::string& id = "", const std::string& api = "v2");

StoredOrder LookAtOrder(const std::string& database, const std::string& trade_no);

// Removes trade_no's rows and record.
void RemoveOrder(const std::string& database, const std::string& trade_no);

// For the payment tests: a WeChatDbTest whose payment listener takes a free port, whose
// calls to WeChat Pay give up soon, and which starts with the reconciliation's lease free
// (a run of the tests that died in a round leaves it held until it expires; nothing else
// holds it while they run). The orders a test stores are removed after it.
class PaymentsDbTest : public WeChatDbTest {
 protected:
  PaymentsDbTest();
  void TearDown() override;

  // Stores an order as the enrollment does (StoreOrder), in database_.
  void AddOrder(const std::string& trade_no, const std::string& appid,
                std::optional<std::string> fee, int rows = 1, const std::string& id = "",
                const std::string& api = "v2");
  StoredOrder Look(const std::string& trade_no) const { return LookAtOrder(database_, trade_no); }

  std::string database_ = "sporters";  // where AddOrder stores and Look reads
  std::vector<std::string> added_;
};

}  // namespace ludora::testing

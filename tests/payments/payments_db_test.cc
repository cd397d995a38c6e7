// Payments end to end, through the real notification listener, the local WeChat Pay over
// TLS and the private MariaDB: which notifications mark an order paid and which change
// nothing; reconciliation of orders paid but never confirmed, one server at a time, every
// open trade in its turn whatever came after it, and a stop that does not wait out an
// order query to a WeChat Pay that never answers; and the confirmation word asking only
// about trades it knows. The notification and confirmation word tests work on trade
// numbers of their own in the shared "sporters" tables; the reconciliation tests, which
// see every open trade of their tables, on a copy of those tables of their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "data/millisecond_stamp.h"
#include "handlers/enrollment/unified_order.h"
#include "metrics/process_metrics.h"
#include "base/unique_fd.h"
#include "payments/lease.h"
#include "payments/notify_listener.h"
#include "payments/reconciler.h"
#include "support/http_client.h"
#include "support/md5_hex.h"
#include "support/stored_orders.h"
#include "support/test_database.h"
#include "support/test_server.h"
#include "support/wechat_fake_suite.h"

namespace ludora {
namespace {

using testing::FakeApps;
using testing::FakeRequest;
using testing::TestServer;
using testing::UniqueSuffix;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using Fields = std::map<std::string, std::string>;

// WeChat Pay's signature, worked out here from its published rule: the non-empty fields
// but sign in name order, "&key=" and the key, MD5 in upper-case hex.
std::string Sign(const Fields& fields, const std::string& key) {
  std::string text;
  for (const auto& [name, value] : fields) {
    if (name != "sign" && !value.empty()) text += name + "=" + value + "&";
  }
  return testing::Md5UpperHex(text + "key=" + key);
}

std::string Xml(const Fields& fields) {
  std::string xml = "<xml>";
  for (const auto& [name, value] : fields) {
    xml += "<" + name + "><![CDATA[" + value + "]]></" + name + ">";
  }
  return xml + "</xml>";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using Stored = testing::StoredOrder;

class PaymentsTest : public testing::PaymentsDbTest {
 protected:
  // A notification of trade_no paid with fee under app_in, signed with the merchant key.
  Fields Notification(const std::string& trade_no, const std::string& fee) const {
    return {{"appid", FakeApps().app_in.id},
            {"bank_type", "CMC"},
            {"cash_fee", fee},
            {"fee_type", "CNY"},
            {"is_subscribe", "N"},
            {"mch_id", config_.pay.merchant_id},
            {"nonce_str", "n" + UniqueSuffix()},
            {"openid", "o_1"},
            {"out_trade_no", trade_no},
            {"result_code", "SUCCESS"},
            {"return_code", "SUCCESS"},
            {"time_end", "20261213101500"},
            {"total_fee", fee},
            {"trade_type", "JSAPI"},
            {"transaction_id", "4200001234" + UniqueSuffix()}};
  }

  std::string Signed(Fields fields) const {
    fields["sign"] = Sign(fields, config_.pay.merchant_key);
    return Xml(fields);
  }

  // Posts body to the listener's notify path: the HTTP status and the answer's fields.
  struct Posted {
    int status = 0;
    std::string body;
  };
  static Posted Post(int port, const std::string& body, const std::string& path = "/wxpay/pay.php") {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    httplib::Result result = client.Post(path.c_str(), body, "text/xml");
    if (!result) return {};
    return {result->status, result->body};
  }

  static std::vector<std::string> QueriedApps(const std::string& trade_no) {
    return Fake().QueriedApps(trade_no);
  }

  // An order the fake has taken (and counts as paid at once) under app for fee.
  std::string PlacedOrder(const std::string& appid, const std::string& fee) {
    ::testing::internal::CaptureStdout();
    const PaymentParameters payment =
        PlaceUnifiedOrder(config_.pay, config_.tls, appid, "o_" + UniqueSuffix(), fee);
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(payment.prepay_id.empty());
    return payment.out_trade_no;
  }

};

constexpr const char* kSuccess =
    "<xml><return_code><![CDATA[SUCCESS]]></return_code><return_msg><![CDATA[OK]]></return_msg>"
    "</xml>";

TEST_F(PaymentsTest, NotificationMarksEveryRowPaidOnceAndARepeatChangesNothing) {
  const std::string trade_no = "N" + UniqueSuffix();
  const std::string bystander = "B" + UniqueSuffix();
  AddOrder(trade_no, FakeApps().app_in.id, "100", 2);
  AddOrder(bystander, FakeApps().app_in.id, "100");
  TestServer server(config_);
  NotifyListener listener(server.WechatPay(), server.GetConfig().wechat,
                          server.GetConfig().server.send_timeout_s, server.Databases(),
                          server.State().log);
  std::string error;
  ASSERT_TRUE(listener.Start(&error)) << error;

  const Fields notification = Notification(trade_no, "100");
  const Posted first = Post(listener.Port(), Signed(notification));
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, kSuccess);
  const Stored paid = Look(trade_no);
  EXPECT_THAT(paid.marks, ElementsAre("payed", "payed"));
  EXPECT_EQ(paid.confirmed_by, "notify");
  EXPECT_EQ(paid.fee_paid, "100");
  EXPECT_EQ(paid.transaction_id, notification.at("transaction_id"));
  EXPECT_EQ(paid.time_end, "20261213101500");
  EXPECT_THAT(Look(bystander).marks, ElementsAre("unpayed"));

  // WeChat Pay resends until it hears SUCCESS; a resend, even one carrying other
  // values, is acknowledged and leaves the first confirmation as it was.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Fields resent = notification;
  resent["transaction_id"] = "4200009999";
  const Posted again = Post(listener.Port(), Signed(resent));
  EXPECT_EQ(again.body, kSuccess);
  const Stored after = Look(trade_no);
  EXPECT_EQ(after.transaction_id, paid.transaction_id);
  EXPECT_EQ(after.confirmed_at, paid.confirmed_at);
  EXPECT_THAT(ReadFile(config_.log.requests), HasSubstr("payment notify: " + trade_no + " paid"));
}

TEST_F(PaymentsTest, RefusedNotificationsAnswerFailAndChangeNothing) {
  TestServer server(config_);
  NotifyListener listener(server.WechatPay(), server.GetConfig().wechat,
                          server.GetConfig().server.send_timeout_s, server.Databases(),
                          server.State().log);
  std::string error;
  ASSERT_TRUE(listener.Start(&error)) << error;

  const struct {
    const char* why;
    std::string reason;  // in the answer and the error log
    void (*change)(Fields& fields, std::string& key);
    const char* ordered_app = nullptr;  // the app on the record, app_in when null
  } cases[] = {
      {"bad signature", "bad signature", [](Fields&, std::string& key) { key += "x"; }},
      {"wrong merchant", "wrong merchant", [](Fields& f, std::string&) { f["mch_id"] = "1"; }},
      {"wrong amount", "fee paid differs from the fee ordered",
       [](Fields& f, std::string&) { f["total_fee"] = "1"; }},
      {"unknown trade", "unknown trade",
       [](Fields& f, std::string&) { f["out_trade_no"] = "U" + UniqueSuffix(); }},
      {"unknown app", "unknown appid", [](Fields& f, std::string&) { f["appid"] = "wxnobody"; }},
      {"payment failed", "result_code not SUCCESS",
       [](Fields& f, std::string&) { f["result_code"] = "FAIL"; }},
      {"amount not a number", "total_fee not a whole number of fen",
       [](Fields& f, std::string&) { f["total_fee"] = "1.00"; }},
      {"another app's order", "ordered under another app", [](Fields&, std::string&) {},
       "app_3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string trade_no = "R" + UniqueSuffix();
    AddOrder(trade_no, c.ordered_app ? FakeApps().app_3.id : FakeApps().app_in.id, "100");
    Fields fields = Notification(trade_no, "100");
    std::string key = config_.pay.merchant_key;
    c.change(fields, key);
    fields["sign"] = Sign(fields, key);

    const Posted posted = Post(listener.Port(), Xml(fields));
    EXPECT_EQ(posted.status, 200);
    EXPECT_EQ(posted.body, "<xml><return_code><![CDATA[FAIL]]></return_code><return_msg><![CDATA[" +
                               c.reason + "]]></return_msg></xml>");
    const Stored stored = Look(trade_no);
    EXPECT_THAT(stored.marks, ElementsAre("unpayed"));
    EXPECT_EQ(stored.confirmed_by, "");
    const std::string errors = ReadFile(config_.log.errors);
    EXPECT_THAT(errors, HasSubstr("refused (" + c.reason + ")"));
    EXPECT_THAT(errors, Not(HasSubstr(config_.pay.merchant_key)));
  }
}

TEST_F(PaymentsTest, WhatIsNoNotificationGetsA4xxAndChangesNothing) {
  const std::string trade_no = "X" + UniqueSuffix();
  AddOrder(trade_no, FakeApps().app_in.id, "100");
  TestServer server(config_);
  NotifyListener listener(server.WechatPay(), server.GetConfig().wechat,
                          server.GetConfig().server.send_timeout_s, server.Databases(),
                          server.State().log);
  std::string error;
  ASSERT_TRUE(listener.Start(&error)) << error;
  const std::string good = Signed(Notification(trade_no, "100"));

  httplib::Client client("127.0.0.1", listener.Port());
  httplib::Result get = client.Get("/wxpay/pay.php");
  ASSERT_TRUE(get);
  EXPECT_GE(get->status, 400);
  EXPECT_LT(get->status, 500);
  EXPECT_EQ(Post(listener.Port(), good, "/other.php").status, 404);
  EXPECT_EQ(Post(listener.Port(), "<xml><a>1</a>").status, 400);
  EXPECT_EQ(Post(listener.Port(), "{\"out_trade_no\":\"" + trade_no + "\"}").status, 400);
  // A signed notification padded past 64 KiB is not read at all.
  const std::string padded =
      good.substr(0, good.size() - 6) + "<pad>" + std::string(1 << 20, 'p') + "</pad></xml>";
  const Posted big = Post(listener.Port(), padded);
  EXPECT_TRUE(big.status == 413 || big.status == 0) << big.status;
  EXPECT_THAT(Look(trade_no).marks, ElementsAre("unpayed"));

  // The protocol port takes no POST, notification or not.
  testing::RawReply posted = testing::Exchange(
      server.Port(), "POST /wxpay/pay.php HTTP/1.0\r\nContent-Length: " +
                         std::to_string(good.size()) + "\r\n\r\n" + good);
  EXPECT_EQ(posted.bytes, "");
  EXPECT_THAT(Look(trade_no).marks, ElementsAre("unpayed"));
}

TEST_F(PaymentsTest, AStalledSenderIsCutAndOthersAreServedMeanwhile) {
  const std::string trade_no = "S" + UniqueSuffix();
  AddOrder(trade_no, FakeApps().app_in.id, "100");
  TestServer server(config_);
  NotifyListener listener(server.WechatPay(), server.GetConfig().wechat,
                          server.GetConfig().server.send_timeout_s, server.Databases(),
                          server.State().log);
  std::string error;
  ASSERT_TRUE(listener.Start(&error)) << error;

  // Announces a body and sends only part of it.
  testing::TcpClient stalled(listener.Port());
  stalled.Send("POST /wxpay/pay.php HTTP/1.1\r\nHost: x\r\nContent-Length: 500\r\n\r\n<xml>");
  EXPECT_EQ(Post(listener.Port(), Signed(Notification(trade_no, "100"))).body, kSuccess);
  const testing::RawReply cut = stalled.ReadAll(10000);
  EXPECT_FALSE(cut.timed_out) << "the listener kept a stalled sender past its read time-out";
  EXPECT_THAT(Look(trade_no).marks, ElementsAre("payed"));
}

// Reconciliation on a database of the test's own: a round takes the open trades of the
// whole window in turn, so trades that other tests leave unpaid in the shared tables
// would take the places these tests look at.
class ReconcileTest : public PaymentsTest {
 protected:
  ReconcileTest() { database_ = scratch_.Name(); }

  // The `id` of a row stored ago before now.
  static std::string StoredAgo(std::chrono::minutes ago) {
    return MillisecondStampAt(std::chrono::system_clock::now() - ago);
  }

  // The order queries the fake has had so far, by trade number.
  using Queries = std::map<std::string, int>;
  static Queries QueriesSoFar() {
    Queries queries;
    for (const FakeRequest& request : Fake().Requests()) {
      const auto trade_no = request.fields.find("out_trade_no");
      if (request.path == "/pay/orderquery" && trade_no != request.fields.end()) {
        ++queries[trade_no->second];
      }
    }
    return queries;
  }

  // Whether a round has noted asking about trade_no, in its record or without one.
  bool Noted(const std::string& trade_no) {
    const std::vector<DbRow> rows = scratch_.Query(
        "SELECT (SELECT asked_at FROM payment WHERE TradeNo=?) IS NOT NULL "
        "OR EXISTS (SELECT 1 FROM reconcile_asked WHERE TradeNo=?)",
        {trade_no, trade_no});
    return !rows.empty() && ColumnText(rows[0], 0) == "1";
  }

  testing::ScratchDatabase scratch_;
};

TEST_F(ReconcileTest, ReconciliationConfirmsOrdersPaidButNeverConfirmed) {
  const std::string paid = PlacedOrder(FakeApps().app_3.id, "150");
  AddOrder(paid, FakeApps().app_3.id, "150");
  // Paid at WeChat Pay, but for less than was ordered.
  const std::string short_paid = PlacedOrder(FakeApps().app_in.id, "1");
  AddOrder(short_paid, FakeApps().app_in.id, "100");
  // Never paid: WeChat Pay knows nothing of it.
  const std::string unpaid = "NOTPAY" + UniqueSuffix();
  AddOrder(unpaid, FakeApps().app_in.id, "100");
  // Paid, but stored before the window began: left alone.
  const std::string old = PlacedOrder(FakeApps().app_in.id, "100");
  AddOrder(old, FakeApps().app_in.id, "100", 1, "20200101000000000");

  TestServer server(config_);
  Reconciler reconciler(server.WechatPay(), server.GetConfig().wechat, server.GetConfig().enroll,
                        server.Databases(), server.State().log, database_);
  const Counter& reconciled = Metrics().payments.confirmed[PaymentMetrics::kReconciliation];
  const uint64_t reconciled_before = reconciled.Value();
  const ReconcileRound round = reconciler.RunRound();
  EXPECT_EQ(reconciled.Value() - reconciled_before, static_cast<uint64_t>(round.paid));
  EXPECT_EQ(round.skipped, "");
  EXPECT_GE(round.paid, 1);
  EXPECT_GE(round.refused, 1);

  const Stored confirmed = Look(paid);
  EXPECT_THAT(confirmed.marks, ElementsAre("payed"));
  EXPECT_EQ(confirmed.confirmed_by, "query");
  EXPECT_EQ(confirmed.fee_paid, "150");
  EXPECT_THAT(QueriedApps(paid), ElementsAre(FakeApps().app_3.id));
  EXPECT_THAT(Look(short_paid).marks, ElementsAre("unpayed"));
  EXPECT_THAT(Look(unpaid).marks, ElementsAre("unpayed"));
  EXPECT_THAT(Look(old).marks, ElementsAre("unpayed"));
  EXPECT_THAT(QueriedApps(old), ElementsAre());
  EXPECT_THAT(ReadFile(config_.log.requests), HasSubstr(round.Line()));
  EXPECT_THAT(ReadFile(config_.log.errors),
              HasSubstr("not confirmed (fee paid differs from the fee ordered), out_trade_no " +
                        short_paid));

  // The next round finds the confirmed order no more.
  reconciler.RunRound();
  EXPECT_THAT(QueriedApps(paid), ElementsAre(FakeApps().app_3.id));
}

TEST_F(ReconcileTest, OnlyOneServerReconcilesAtATime) {
  std::vector<std::string> trades;
  for (int i = 0; i < 4; ++i) {
    trades.push_back(PlacedOrder(FakeApps().app_in.id, "100"));
    AddOrder(trades.back(), FakeApps().app_in.id, "100");
  }

  // Another server's round is under way: this one leaves the work to it.
  DbPool other(config_.database);
  const std::string other_holder = NewLeaseHolder();
  const auto other_takes = [&] {
    std::optional<PooledSession> session = other.Acquire(database_);
    return session ? TakeLease(*session, kReconcileLease, other_holder, std::chrono::seconds(60))
                   : LeaseTake::kDatabaseFailed;
  };
  {
    ASSERT_EQ(other_takes(), LeaseTake::kTaken);
    TestServer server(config_);
    Reconciler reconciler(server.WechatPay(), server.GetConfig().wechat, server.GetConfig().enroll,
                          server.Databases(), server.State().log, database_);
    EXPECT_EQ(reconciler.RunRound().skipped, "another server is reconciling");
    for (const std::string& trade : trades) EXPECT_THAT(QueriedApps(trade), ElementsAre());
    EXPECT_THAT(ReadFile(config_.log.requests),
                HasSubstr("reconcile: skipped, another server is reconciling"));
    std::optional<PooledSession> session = other.Acquire(database_);
    ASSERT_TRUE(session && ReleaseLease(*session, kReconcileLease, other_holder));
  }

  // Two servers on one database, each with its own sessions, reconciling at once.
  TestServer first(config_);
  TestServer second(config_);
  Reconciler a(first.WechatPay(), first.GetConfig().wechat, first.GetConfig().enroll,
               first.Databases(), first.State().log, database_);
  Reconciler b(second.WechatPay(), second.GetConfig().wechat, second.GetConfig().enroll,
               second.Databases(), second.State().log, database_);
  ASSERT_NE(a.LeaseHolder(), b.LeaseHolder());
  ReconcileRound a_round;
  std::thread racing([&a, &a_round] { a_round = a.RunRound(); });
  const ReconcileRound b_round = b.RunRound();
  racing.join();
  for (const std::string& trade : trades) {
    EXPECT_THAT(Look(trade).marks, ElementsAre("payed")) << trade;
    EXPECT_THAT(QueriedApps(trade), ElementsAre(FakeApps().app_in.id)) << trade;
  }
  // Unless one round ended before the other began, one of them stood aside.
  if (!a_round.skipped.empty() || !b_round.skipped.empty()) {
    EXPECT_EQ(a_round.skipped + b_round.skipped, "another server is reconciling");
  }
  // Each round gave the lease back at its end: another server may take it at once.
  EXPECT_EQ(other_takes(), LeaseTake::kTaken);
  std::optional<PooledSession> session = other.Acquire(database_);
  ASSERT_TRUE(session && ReleaseLease(*session, kReconcileLease, other_holder));
}

// The server's stop has a deadline; an order query to a WeChat Pay that takes the
// connection and never answers holds the reconciler for pay.timeout_s, longer than that.
// The trade is one from before payment records, which is asked about with each app in
// turn: the stop comes between two of its queries.
TEST_F(ReconcileTest, AStopByADeadlineDoesNotWaitOutAStalledOrderQuery) {
  AddOrder("STALLQ" + UniqueSuffix(), "", std::nullopt);
  // The kernel completes the connections to it; nothing answers them, and the test
  // accepts them only at its end, to count them.
  UniqueFd silent(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(silent.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(silent.Get(), 8), 0);
  ASSERT_EQ(getsockname(silent.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  config_.pay.api_base = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  config_.pay.timeout_s = 4;
  config_.pay.reconcile_interval_s = 1;

  TestServer server(config_);
  Reconciler reconciler(server.WechatPay(), server.GetConfig().wechat, server.GetConfig().enroll,
                        server.Databases(), server.State().log, database_);
  reconciler.Start();
  pollfd asked{silent.Get(), POLLIN, 0};
  ASSERT_EQ(poll(&asked, 1, 10000), 1) << "no order query reached the silent WeChat Pay";

  const auto stop = std::chrono::steady_clock::now();
  reconciler.RequestStop();
  EXPECT_FALSE(reconciler.WaitStopped(stop + std::chrono::milliseconds(500)));
  EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::milliseconds(1500));
  // The query times out and the thread then ends of itself, asking nothing more.
  EXPECT_TRUE(reconciler.WaitStopped(stop + std::chrono::seconds(15)));
  int queries = 0;
  for (;;) {
    const UniqueFd query(accept4(silent.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!query.Valid()) break;
    ++queries;
  }
  EXPECT_EQ(queries, 1);
}

// A paid order whose notification was lost is reached however many unpaid orders were
// stored after it: three batches' worth here. So is one from before payment records.
TEST_F(ReconcileTest, AnOlderPaidTradeIsConfirmedBehindThreeBatchesOfNewerUnpaidOnes) {
  config_.pay.reconcile_batch = 4;
  const std::string paid = PlacedOrder(FakeApps().app_in.id, "100");
  AddOrder(paid, FakeApps().app_in.id, "100", 1, StoredAgo(std::chrono::minutes(90)));
  // Asked about with each app in turn; it was ordered under the second.
  const std::string earlier = PlacedOrder(FakeApps().app_3.id, "100");
  AddOrder(earlier, "", std::nullopt, 1, StoredAgo(std::chrono::minutes(80)));
  for (int i = 0; i < 3 * config_.pay.reconcile_batch; ++i) {
    AddOrder("NOTPAY" + UniqueSuffix(), FakeApps().app_in.id, "100", 1,
             StoredAgo(std::chrono::minutes(60 - i)));
  }

  TestServer server(config_);
  Reconciler reconciler(server.WechatPay(), server.GetConfig().wechat, server.GetConfig().enroll,
                        server.Databases(), server.State().log, database_);
  for (int round = 0; round < 3; ++round) EXPECT_EQ(reconciler.RunRound().skipped, "");
  for (const std::string& trade_no : {paid, earlier}) {
    SCOPED_TRACE(trade_no);
    EXPECT_THAT(Look(trade_no).marks, ElementsAre("payed"));
    EXPECT_EQ(Look(trade_no).confirmed_by, "query");
  }
}

// Each round goes on where the last one stopped: trades never asked about first, oldest
// first, then those asked about longest ago, so a trade asked about once is asked again
// after the ones that came after it, but never starved by them. A trade from before
// payment records takes a query per app, and one that would pass the batch waits for the
// next round.
TEST_F(ReconcileTest, RoundsTakeTheTradesAskedAboutLeastRecentlyFirst) {
  config_.pay.reconcile_batch = 4;
  // Unpaid at WeChat Pay, so each stays open: r[0] stored first.
  std::vector<std::string> r;
  for (int i = 0; i < 6; ++i) {
    r.push_back("NOTPAY" + UniqueSuffix());
    AddOrder(r.back(), FakeApps().app_in.id, "100", 1, StoredAgo(std::chrono::minutes(60 - 2 * i)));
  }
  const std::string earlier = "NOTPAY" + UniqueSuffix();  // stored between r[2] and r[3]
  AddOrder(earlier, "", std::nullopt, 1, StoredAgo(std::chrono::minutes(55)));

  TestServer server(config_);
  Reconciler reconciler(server.WechatPay(), server.GetConfig().wechat, server.GetConfig().enroll,
                        server.Databases(), server.State().log, database_);
  std::string line;
  const auto round_asks = [&] {
    const Queries before = QueriesSoFar();
    const ReconcileRound round = reconciler.RunRound();
    line = round.Line();
    Queries asked;
    for (const auto& [trade_no, count] : QueriesSoFar()) {
      const auto was = before.find(trade_no);
      const int added = count - (was == before.end() ? 0 : was->second);
      if (added > 0) asked[trade_no] = added;
    }
    return asked;
  };

  EXPECT_EQ(round_asks(), (Queries{{r[0], 1}, {r[1], 1}, {r[2], 1}}));
  EXPECT_EQ(line, "reconcile: 4 open, 3 asked, 0 paid, 0 refused, 0 failed");
  EXPECT_EQ(round_asks(), (Queries{{earlier, 3}, {r[3], 1}}));
  // Stored after the others were asked about: it goes before them, not before r[4] and
  // r[5], which have not been asked about either.
  const std::string newcomer = "NOTPAY" + UniqueSuffix();
  AddOrder(newcomer, FakeApps().app_in.id, "100");
  EXPECT_EQ(round_asks(), (Queries{{r[4], 1}, {r[5], 1}, {newcomer, 1}, {r[0], 1}}));
  EXPECT_EQ(round_asks(), (Queries{{r[1], 1}, {r[2], 1}}));
  EXPECT_EQ(round_asks(), (Queries{{earlier, 3}, {r[3], 1}}));
  EXPECT_EQ(line, "reconcile: 4 open, 4 asked, 0 paid, 0 refused, 0 failed");
}

// A trade is noted as asked about whatever came of the query, so one whose query always
// fails goes to the end of the turn like any other and never holds up those after it.
TEST_F(ReconcileTest, ATradeWhoseQueryFailsStillMakesWayForTheNext) {
  config_.pay.reconcile_batch = 4;
  // A port that refuses connections: bound, never listening.
  UniqueFd closed(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(closed.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(closed.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string unreachable = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  const struct {
    const char* why;
    std::string api_base;  // "" for the fake
    const char* trade_prefix;
  } cases[] = {
      {"WeChat Pay unreachable", unreachable, "NOTPAY"},
      {"answers whose signature fails", "", "FORGE"},
      {"no such order", "", "UNKNOWN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Config config = config_;
    if (!c.api_base.empty()) config.pay.api_base = c.api_base;
    std::vector<std::string> recorded;
    for (int i = 0; i < 4; ++i) {
      recorded.push_back(c.trade_prefix + UniqueSuffix());
      AddOrder(recorded.back(), FakeApps().app_in.id, "100", 1,
               StoredAgo(std::chrono::minutes(60 - i)));
    }
    const std::string earlier = c.trade_prefix + UniqueSuffix();
    AddOrder(earlier, "", std::nullopt, 1, StoredAgo(std::chrono::minutes(30)));

    TestServer server(config);
    Reconciler reconciler(server.WechatPay(), server.GetConfig().wechat, server.GetConfig().enroll,
                          server.Databases(), server.State().log, database_);
    const ReconcileRound first = reconciler.RunRound();
    EXPECT_EQ(first.asked, 4);
    for (const std::string& trade_no : recorded) EXPECT_TRUE(Noted(trade_no)) << trade_no;
    EXPECT_FALSE(Noted(earlier));
    // The one from before payment records, with each app, and the first of the others
    // again.
    const ReconcileRound second = reconciler.RunRound();
    EXPECT_EQ(second.asked, 4);
    EXPECT_TRUE(Noted(earlier));
    EXPECT_EQ(first.paid + second.paid, 0);

    scratch_.Execute("DELETE FROM enrolllist");
    scratch_.Execute("DELETE FROM payment");
    scratch_.Execute("DELETE FROM reconcile_asked");
  }
}

// The notes of trades from before payment records are kept while their trades may still
// be in the window, and no longer.
TEST_F(ReconcileTest, NotesOfTradesPastTheWindowAreForgotten) {
  config_.pay.reconcile_window_h = 48;
  scratch_.Execute(
      "INSERT INTO reconcile_asked (TradeNo, asked_at) VALUES "
      "('PAST', UTC_TIMESTAMP(6) - INTERVAL 49 HOUR), "
      "('INSIDE', UTC_TIMESTAMP(6) - INTERVAL 47 HOUR)");
  TestServer server(config_);
  Reconciler reconciler(server.WechatPay(), server.GetConfig().wechat, server.GetConfig().enroll,
                        server.Databases(), server.State().log, database_);
  EXPECT_EQ(reconciler.RunRound().skipped, "");
  EXPECT_EQ(scratch_.Query("SELECT TradeNo FROM reconcile_asked"),
            (std::vector<DbRow>{{"INSIDE"}}));
}

TEST_F(PaymentsTest, ConfirmationWordAsksOnlyAboutStoredUnpaidTradesWithTheirApp) {
  TestServer server(config_);
  const Counter& confirmed_by_word = Metrics().payments.confirmed[PaymentMetrics::kConfirmationWord];
  const uint64_t confirmed_before = confirmed_by_word.Value();
  const auto confirm = [&server](const std::string& trade_no) {
    const testing::RawReply reply = testing::Get(server.Port(), "/protocoltradeno?TradeNo=" + trade_no);
    EXPECT_EQ(reply.bytes, "");
  };

  // A made-up trade number costs nothing.
  const std::string made_up = "PAID" + UniqueSuffix();
  confirm(made_up);
  EXPECT_THAT(QueriedApps(made_up), ElementsAre());

  // A stored trade is asked about with its own app only, and its fee must match.
  const std::string right = PlacedOrder(FakeApps().app_zz.id, "100");
  AddOrder(right, FakeApps().app_zz.id, "100");
  const std::string cheap = PlacedOrder(FakeApps().app_zz.id, "1");
  AddOrder(cheap, FakeApps().app_zz.id, "100");
  confirm(right);
  confirm(cheap);
  EXPECT_THAT(QueriedApps(right), ElementsAre(FakeApps().app_zz.id));
  EXPECT_THAT(QueriedApps(cheap), ElementsAre(FakeApps().app_zz.id));
  EXPECT_EQ(Look(right).confirmed_by, "word");
  EXPECT_THAT(Look(right).marks, ElementsAre("payed"));
  EXPECT_THAT(Look(cheap).marks, ElementsAre("unpayed"));
  EXPECT_THAT(ReadFile(config_.log.errors), HasSubstr("out_trade_no " + cheap));

  // Paid already: nothing more to ask.
  confirm(right);
  EXPECT_THAT(QueriedApps(right), ElementsAre(FakeApps().app_zz.id));

  // An enrollment from before payment records is still confirmed, and gets its record.
  const std::string earlier = PlacedOrder(FakeApps().app_3.id, "100");
  AddOrder(earlier, "", std::nullopt);
  confirm(earlier);
  EXPECT_THAT(Look(earlier).marks, ElementsAre("payed"));
  EXPECT_EQ(Look(earlier).confirmed_by, "word");
  EXPECT_THAT(QueriedApps(earlier), ElementsAre(FakeApps().app_in.id, FakeApps().app_3.id));
  EXPECT_EQ(confirmed_by_word.Value() - confirmed_before, 2u);  // right and earlier
}

// The whole story with a WeChat Pay that pays when told to and then notifies: enroll,
// pay, and the enrollment is paid without the mini-program ever confirming it; paying
// less than was ordered leaves it unpaid.
TEST_F(PaymentsTest, PaidOrdersAreConfirmedByWeChatPaysNotificationAlone) {
  testing::WeChatFake paying(dir_.Path(), {"--notify", "--hold-payment"});
  paying.Configure(config_);

  // The listener is up before any order names it as the notify address.
  Config listener_config = config_;
  DbPool listener_pool(listener_config.database);
  testing::CapturingMonitor monitor;
  ServerLog listener_log(monitor, config_.log.requests, config_.log.errors);
  PayClient listener_pay(listener_config.pay, listener_config.tls);
  NotifyListener listener(listener_pay, listener_config.wechat,
                          listener_config.server.send_timeout_s, listener_pool, listener_log);
  std::string error;
  ASSERT_TRUE(listener.Start(&error)) << error;
  config_.pay.notify_host = "127.0.0.1:" + std::to_string(listener.Port());
  TestServer server(config_);

  const auto enroll = [&](const std::string& fee) {
    const std::string code = "c" + UniqueSuffix();
    const testing::RawReply reply = testing::Get(
        server.Port(), "/protocolenrollin?fee=" + fee +
                           "&competitionname=Race&enrollname=Li&enrolltelephone=13800138000"
                           "&telephone2=13900139000&idcard=11010519491231002X&group=A&laizi=&"
                           "code=" + code + "&");
    const std::string body = testing::Split(reply.bytes).body;
    const size_t at = body.find("\"TradeNo\":\"");
    EXPECT_NE(at, std::string::npos) << body;
    const std::string trade_no = at == std::string::npos ? "" : body.substr(at + 11, 32);
    added_.push_back(trade_no);
    return trade_no;
  };
  const auto pay = [&](const std::string& query) {
    httplib::SSLClient client("127.0.0.1", paying.Port());
    client.set_ca_cert_path(paying.CaFile().c_str());
    client.enable_server_certificate_verification(true);
    httplib::Result result = client.Get(("/sandbox/pay?" + query).c_str());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200) << result->body;
  };
  const auto wait_for = [](auto done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  };

  const ProcessMetrics& metrics = Metrics();
  const uint64_t stored_before = metrics.enrollments_stored.Value();
  const uint64_t logins_before = metrics.wechat.calls[WechatMetrics::kLogin][WechatMetrics::kOk].Value();
  const uint64_t orders_before = metrics.wechat.calls[WechatMetrics::kPay][WechatMetrics::kOk].Value();
  const uint64_t notified_before =
      metrics.payments.confirmed[PaymentMetrics::kNotification].Value();

  const std::string trade_no = enroll("100");
  const std::string cheap = enroll("100");
  EXPECT_THAT(Look(trade_no).marks, ElementsAre("unpayed"));  // ordered, not yet paid

  pay("out_trade_no=" + trade_no);
  EXPECT_TRUE(wait_for([&] { return Look(trade_no).confirmed_by == "notify"; }));
  EXPECT_THAT(Look(trade_no).marks, ElementsAre("payed"));
  EXPECT_EQ(Look(trade_no).fee_paid, "100");

  pay("out_trade_no=" + cheap + "&total_fee=1");
  EXPECT_TRUE(wait_for([&] {
    return ReadFile(config_.log.errors).find("out_trade_no " + cheap) != std::string::npos;
  }));
  EXPECT_THAT(Look(cheap).marks, ElementsAre("unpayed"));

  // What the admin listener's scrape counts.
  EXPECT_EQ(metrics.enrollments_stored.Value() - stored_before, 2u);
  EXPECT_EQ(metrics.wechat.calls[WechatMetrics::kLogin][WechatMetrics::kOk].Value() - logins_before,
            2u);
  EXPECT_EQ(metrics.wechat.calls[WechatMetrics::kPay][WechatMetrics::kOk].Value() - orders_before,
            2u);
  EXPECT_EQ(metrics.payments.confirmed[PaymentMetrics::kNotification].Value() - notified_before,
            1u);
}

}  // namespace
}  // namespace ludora

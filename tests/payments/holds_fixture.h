// The fixture of the tests where payments meet places, under either WeChat Pay API: the
// WeChat fake (speaking both) paying only when told to and then notifying, a notification listener on a port of its own, a server
// whose orders name it, and helpers that enroll, pay, lapse and look at trades and groups.
// Each test limits a competition of its own, removed again at its end.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "data/db_pool.h"
#include "log/server_log.h"
#include "payments/lease.h"
#include "payments/notify_listener.h"
#include "payments/reconciler.h"
#include "support/http_client.h"
#include "support/test_database.h"
#include "support/test_server.h"
#include "support/temp_dir.h"
#include "support/wechat_fake.h"
#include "support/wechat_fake_suite.h"
#include "wechat/pay_client.h"

namespace ludora {

using testing::FakeRequest;
using testing::TestServer;
using testing::UniqueSuffix;

// The notification listener, on a port of its own, and a server whose orders name it.
class HoldsFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<testing::TempDir>();
    fake_ = std::make_unique<testing::WeChatFake>(
        dir_->Path(), std::vector<std::string>{"--notify", "--hold-payment"},
        testing::FakeV3{true});
  }
  static void TearDownTestSuite() {
    fake_.reset();
    dir_.reset();
  }
  static testing::WeChatFake& Paying() { return *fake_; }

  // api: "v2" or "v3", the WeChat Pay API the server places its orders under.
  explicit HoldsFixture(const std::string& api = "v2")
      : api_(api), config_(testing::TestConfig(test_dir_.Path())) {
    config_.database = testing::ServerDatabaseConfig();
    Paying().Configure(config_);
    config_.pay.api = api_;
    config_.pay.timeout_s = 5;
    config_.limits.writes_per_second = 0;
    config_.limits.logins_per_second = 0;
    config_.pay.notify_listen = "127.0.0.1:0";
    config_.pay.reconcile_interval_s = 0;
    config_.enroll.release_interval_s = 0;  // the tests run the rounds themselves
    listener_pool_ = std::make_unique<DbPool>(config_.database);
    listener_log_ = std::make_unique<ServerLog>(monitor_, config_.log.requests, config_.log.errors);
    listener_pay_ = std::make_unique<PayClient>(config_.pay, config_.tls);
    listener_ = std::make_unique<NotifyListener>(*listener_pay_, config_.wechat,
                                                 config_.server.send_timeout_s, *listener_pool_,
                                                 *listener_log_);
    std::string error;
    EXPECT_TRUE(listener_->Start(&error)) << error;
    config_.pay.notify_host = "127.0.0.1:" + std::to_string(listener_->Port());
    // A run that died in a round leaves the lease held until it expires.
    testing::OpenTestSession("sporters")
        .Execute("UPDATE lease SET expires_at = UTC_TIMESTAMP(6) WHERE name = ?",
                 {kReconcileLease});
  }

  ~HoldsFixture() override {
    listener_.reset();
    DbSession session = testing::OpenTestSession("competition");
    for (const std::string& competition : competitions_) {
      session.Execute("DELETE FROM places WHERE competitionname=?", {competition});
    }
  }

  std::string NewCompetition(int places) {
    competitions_.push_back("Race" + UniqueSuffix());
    DbSession session = testing::OpenTestSession("competition");
    EXPECT_TRUE(session.Execute(
        "INSERT INTO places (competitionname, enrollgroup, places) VALUES (?, 'A', ?)",
        {competitions_.back(), std::to_string(places)}));
    return competitions_.back();
  }

  // Enrolls in competition's group A; the trade number, or "" with the tip in tip.
  static std::string Enroll(int port, const std::string& competition, const std::string& code,
                            std::string* tip = nullptr) {
    const std::string target =
        "/protocolenrollin?fee=100&competitionname=" + competition +
        "&enrollname=Li&name2=none&remark=hi&wifehusban=x&biketype=mtb&TShirt=XL&enrollsex=F"
        "&enrolltelephone=13800138000&telephone2=13900139000&idcard=110105194912310" +
        std::to_string(code.size() % 10) + "2X&group=A&laizi=club&code=" + code + "&";
    const std::string body = testing::Split(testing::Get(port, target, 30000).bytes).body;
    const size_t at = body.find("\"TradeNo\":\"");
    if (tip) {
      const size_t t = body.find("\"tip\":\"");
      *tip = t == std::string::npos ? body : body.substr(t + 7, body.find('"', t + 7) - t - 7);
    }
    return at == std::string::npos ? "" : body.substr(at + 11, 32);
  }

  // The sandbox's pay step; true when the fake paid it.
  static bool Pay(const std::string& trade_no, bool late = false) {
    httplib::SSLClient client("127.0.0.1", Paying().Port());
    client.set_ca_cert_path(Paying().CaFile().c_str());
    client.enable_server_certificate_verification(true);
    const std::string path =
        "/sandbox/pay?out_trade_no=" + trade_no + (late ? "&late=1" : "");
    httplib::Result result = client.Get(path.c_str());
    return result && result->status == 200;
  }

  // The hold of trade_no runs out now, as if its time had passed.
  static void Lapse(const std::string& trade_no) {
    ASSERT_TRUE(testing::OpenTestSession("sporters")
                    .Execute("UPDATE payment SET hold_until = UTC_TIMESTAMP(6) - INTERVAL 1 "
                             "SECOND WHERE TradeNo = ? AND hold_until IS NOT NULL",
                             {trade_no}));
  }

  // "payed/confirmed_by/refund_state" of trade_no.
  static std::string State(const std::string& trade_no) {
    DbSession session = testing::OpenTestSession("sporters");
    const auto rows = session.Query(
        "SELECT (SELECT GROUP_CONCAT(payed) FROM enrolllist WHERE TradeNo = ?), "
        "IFNULL(confirmed_by, '-'), IFNULL(refund_state, '-') FROM payment WHERE TradeNo = ?",
        {trade_no, trade_no});
    if (!rows || rows->empty()) return "<none>";
    const DbRow& row = rows->front();
    return ColumnText(row, 0) + "/" + ColumnText(row, 1) + "/" + ColumnText(row, 2);
  }

  // "taken/paid" of competition's group A.
  static std::string Counted(const std::string& competition) {
    DbSession session = testing::OpenTestSession("competition");
    const auto rows = session.Query(
        "SELECT taken, paid FROM places WHERE competitionname = ? AND enrollgroup = 'A'",
        {competition});
    if (!rows || rows->empty()) return "<none>";
    return ColumnText(rows->front(), 0) + "/" + ColumnText(rows->front(), 1);
  }

  bool V3() const { return api_ == "v3"; }

  // The closes and the refunds the fake took naming trade_no (or its refund number).
  size_t Closes(const std::string& trade_no) const {
    return Requests(V3() ? "/v3/pay/transactions/out-trade-no/" + trade_no + "/close"
                         : "/pay/closeorder",
                    trade_no);
  }
  size_t Refunds(const std::string& trade_no) const {
    return Requests(V3() ? "/v3/refund/domestic/refunds" : "/secapi/pay/refund", "R" + trade_no);
  }

  // The requests the fake took at path naming trade_no (or its refund number).
  static size_t Requests(const std::string& path, const std::string& trade_no) {
    size_t count = 0;
    for (const FakeRequest& request : Paying().Requests()) {
      if (request.path != path) continue;
      for (const char* field : {"out_trade_no", "out_refund_no"}) {
        auto it = request.fields.find(field);
        if (it != request.fields.end() && it->second.find(trade_no) != std::string::npos) {
          ++count;
          break;
        }
      }
    }
    return count;
  }

  static bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  }

  ReleaseRound Release(TestServer& server) {
    Reconciler rounds(server.WechatPay(), server.GetConfig().wechat, server.GetConfig().enroll,
                      server.Databases(), server.State().log);
    return rounds.RunReleaseRound();
  }

  const std::string api_;
  testing::TempDir test_dir_;
  Config config_;
  testing::CapturingMonitor monitor_;

 private:
  static inline std::unique_ptr<testing::TempDir> dir_;
  static inline std::unique_ptr<testing::WeChatFake> fake_;
  std::unique_ptr<DbPool> listener_pool_;
  std::unique_ptr<PayClient> listener_pay_;
  std::unique_ptr<ServerLog> listener_log_;
  std::unique_ptr<NotifyListener> listener_;
  std::vector<std::string> competitions_;
};

inline std::string Code() { return "c" + UniqueSuffix(); }

}  // namespace ludora

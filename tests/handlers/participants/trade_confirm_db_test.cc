// "protocoltradeno" through the real server, the local WeChat Pay and the private
// MariaDB: rows are marked paid only for a trade WeChat Pay vouches for, and the
// mini-program never hears back. Each test works on trade numbers of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "handlers/enrollment/unified_order.h"
#include "support/http_client.h"
#include "support/test_database.h"
#include "support/test_server.h"
#include "support/wechat_fake_suite.h"

namespace ludora {
namespace {

using testing::FakeApps;
using testing::FakeRequest;
using testing::RawReply;
using testing::TestServer;
using testing::UniqueSuffix;
using ::testing::Each;
using ::testing::ElementsAre;

class TradeConfirmTest : public testing::WeChatDbTest {
 protected:
  void TearDown() override {
    DbSession session = testing::OpenTestSession("sporters");
    for (const std::string& trade_no : added_) {
      session.Execute("DELETE FROM enrolllist WHERE TradeNo = ?", {trade_no});
    }
  }

  // count enrollments with trade number trade_no, not yet paid.
  void AddRows(const std::string& trade_no, int count = 1) {
    added_.push_back(trade_no);
    DbSession session = testing::OpenTestSession("sporters");
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(session
                      .Execute("INSERT INTO enrolllist (competitionname, TradeNo, openid) "
                               "VALUES ('race', ?, 'o_1')",
                               {trade_no})
                      .has_value());
    }
  }

  // The payment marks of the rows with trade number trade_no.
  std::vector<std::string> Marks(const std::string& trade_no) {
    DbSession session = testing::OpenTestSession("sporters");
    const std::optional<std::vector<DbRow>> rows =
        session.Query("SELECT payed FROM enrolllist WHERE TradeNo = ?", {trade_no});
    EXPECT_TRUE(rows.has_value());
    std::vector<std::string> marks;
    for (const DbRow& row : rows.value_or(std::vector<DbRow>{})) {
      marks.push_back(ColumnText(row, 0));
    }
    return marks;
  }

  // Sends the confirmation; the connection must close cleanly without a byte.
  void Confirm(const TestServer& server, const std::string& target) {
    RawReply reply = testing::Get(server.Port(), target);
    EXPECT_EQ(reply.bytes, "") << target;
    EXPECT_FALSE(reply.reset) << target;
    EXPECT_FALSE(reply.timed_out) << target;
  }

  // The app ids the fake was asked about trade_no, in order.
  static std::vector<std::string> QueriedApps(const std::string& trade_no) {
    return Fake().QueriedApps(trade_no);
  }

  std::vector<std::string> added_;
};

TEST_F(TradeConfirmTest, TradesWeChatPayDoesNotVouchForStayUnpaid) {
  const std::string suffix = UniqueSuffix();
  const struct {
    const char* why;
    std::string trade_no;
  } cases[] = {
      {"unknown trade", "T" + suffix},
      {"not paid", "NOTPAY" + suffix},
      {"answer with a forged signature", "FORGE" + suffix},
  };
  TestServer server(config_);
  for (const auto& c : cases) {
    AddRows(c.trade_no);
    Confirm(server, "/protocoltradeno?TradeNo=" + c.trade_no);
    EXPECT_THAT(Marks(c.trade_no), ElementsAre("unpayed")) << c.why;
    // Every configured mini-program was asked, and none could vouch.
    EXPECT_THAT(QueriedApps(c.trade_no),
                ElementsAre(FakeApps().app_in.id, FakeApps().app_3.id, FakeApps().app_zz.id))
        << c.why;
  }
}

TEST_F(TradeConfirmTest, RequestsWithoutATradeNumberAskNobody) {
  const size_t before = Fake().Requests().size();
  TestServer server(config_);
  for (const char* target : {"/protocoltradeno", "/protocoltradeno?TradeNo=",
                             "/protocoltradeno?TradeNo=&x=1"}) {
    Confirm(server, target);
  }
  EXPECT_EQ(Fake().Requests().size(), before);
}

TEST_F(TradeConfirmTest, PaidTradeMarksEveryRowOfItAndNoOther) {
  const std::string trade_no = "PAID" + UniqueSuffix();
  const std::string bystander = "B" + UniqueSuffix();
  AddRows(trade_no, 2);
  AddRows(bystander);

  Config no_database = config_;
  no_database.database = testing::TestConfig(dir_.Path()).database;
  {
    TestServer server(no_database);
    Confirm(server, "/protocoltradeno?TradeNo=" + trade_no);
  }
  EXPECT_THAT(Marks(trade_no), Each("unpayed"));

  TestServer server(config_);
  for (int round = 0; round < 2; ++round) {
    Confirm(server, "/protocoltradeno?TradeNo=" + trade_no);
    EXPECT_THAT(Marks(trade_no), ElementsAre("payed", "payed")) << round;
  }
  EXPECT_THAT(Marks(bystander), ElementsAre("unpayed"));
}

TEST_F(TradeConfirmTest, TradePlacedUnderAnotherAppIsFoundByTryingEachApp) {
  ::testing::internal::CaptureStdout();
  const PaymentParameters payment =
      PlaceUnifiedOrder(config_.pay, config_.tls, FakeApps().app_3.id, "o_" + UniqueSuffix(), "1");
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(payment.prepay_id.empty());
  AddRows(payment.out_trade_no);

  TestServer server(config_);
  Confirm(server, "/protocoltradeno?TradeNo=" + payment.out_trade_no);
  EXPECT_THAT(Marks(payment.out_trade_no), ElementsAre("payed"));
  EXPECT_THAT(QueriedApps(payment.out_trade_no),
              ElementsAre(FakeApps().app_in.id, FakeApps().app_3.id));
}

// A trade number that would widen an UPDATE built by pasting it between quotes.
TEST_F(TradeConfirmTest, QuotesInTheTradeNumberMatchOnlyThatExactNumber) {
  const std::string trade_no = "PAID" + UniqueSuffix() + "\"or\"1\"=\"1";
  const std::string bystander = "B" + UniqueSuffix();
  AddRows(trade_no);
  AddRows(bystander);

  TestServer server(config_);
  Confirm(server, "/protocoltradeno?TradeNo=" + trade_no);
  EXPECT_THAT(Marks(trade_no), ElementsAre("payed"));
  EXPECT_THAT(Marks(bystander), ElementsAre("unpayed"));
}

}  // namespace
}  // namespace ludora

// Places per group, end to end, under each WeChat Pay API: the real server, the local
// WeChat services and the private MariaDB. Each test limits competitions of its own, so
// the places it counts are touched by no other test.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "handlers/enrollment/unified_order.h"
#include "support/http_client.h"
#include "support/test_database.h"
#include "support/test_server.h"
#include "support/wechat_fake_suite.h"
#include "wechat/pay_v3_resources.h"

namespace ludora {
namespace {

using testing::FakeRequest;
using testing::Get;
using testing::Split;
using testing::TestServer;

class PlacesTest : public testing::WeChatDbApiTest {
 protected:
  PlacesTest() {
    // Every enrollment here comes from one address: the rates are not what is tested.
    config_.limits.writes_per_second = 0;
    config_.limits.logins_per_second = 0;
  }

  ~PlacesTest() override {
    DbSession session = testing::OpenTestSession("competition");
    for (const std::string& competition : competitions_) {
      session.Execute("DELETE FROM places WHERE competitionname=?", {competition});
    }
  }

  // A competition name no other test uses, removed from `places` at the end.
  std::string NewCompetition() {
    competitions_.push_back("Race" + testing::UniqueSuffix());
    return competitions_.back();
  }

  static void SetPlaces(const std::string& competition, const std::string& group, int places) {
    DbSession session = testing::OpenTestSession("competition");
    ASSERT_TRUE(session.Execute(
        "INSERT INTO places (competitionname, enrollgroup, places) VALUES (?,?,?) "
        "ON DUPLICATE KEY UPDATE places=VALUES(places)",
        {competition, group, std::to_string(places)}));
  }

  static std::optional<int> Taken(const std::string& competition, const std::string& group) {
    DbSession session = testing::OpenTestSession("competition");
    auto rows = session.Query("SELECT taken FROM places WHERE competitionname=? AND enrollgroup=?",
                              {competition, group});
    if (!rows || rows->empty() || !rows->front()[0]) return std::nullopt;
    return std::stoi(*rows->front()[0]);
  }

  // The enrollment rows of competition: their `payed` column, by trade number.
  static std::map<std::string, std::string> Rows(const std::string& competition) {
    DbSession session = testing::OpenTestSession("sporters");
    std::map<std::string, std::string> rows;
    for (const DbRow& row :
         session.Query("SELECT TradeNo, payed FROM enrolllist WHERE competitionname=?", {competition})
             .value_or(std::vector<DbRow>{})) {
      rows[row[0].value_or("")] = row[1].value_or("");
    }
    return rows;
  }

  size_t OrdersFor(const std::string& code) const {
    size_t orders = 0;
    for (const FakeRequest& request : Fake().Requests()) {
      auto openid = request.fields.find(OpenidField());
      if (openid != request.fields.end() && openid->second.ends_with("_" + code)) ++orders;
    }
    return orders;
  }

  static size_t LoginsFor(const std::string& code) {
    size_t logins = 0;
    for (const FakeRequest& request : Fake().Requests()) {
      auto js_code = request.fields.find("js_code");
      if (js_code != request.fields.end() && js_code->second == code) ++logins;
    }
    return logins;
  }

  // Enrolls through word in competition's group, with a second person unless name2 is
  // "none"; returns the answer's tip.
  static std::string Enroll(int port, const std::string& word, const std::string& competition,
                            const std::string& group, const std::string& code,
                            const std::string& name2 = "none") {
    const std::string target = "/" + word + "?fee=100&competitionname=" + competition +
                               "&enrollname=Li&name2=" + name2 +
                               "&remark=hi&wifehusban=x&biketype=mtb&TShirt=XL&enrollsex=F"
                               "&enrolltelephone=13800138000&telephone2=13900139000"
                               "&idcard=11010519491231002X&group=" + group +
                               "&laizi=club&code=" + code + "&";
    const std::string body = Split(Get(port, target, 30000).bytes).body;
    const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
    return answer.is_object() && answer.contains("tip") ? answer["tip"].get<std::string>()
                                                        : "unreadable: " + body;
  }

  static std::string NewCode() { return "c" + testing::UniqueSuffix(); }

 private:
  std::vector<std::string> competitions_;
};

// What each enrollment is answered, in order, and what it costs: a refused one logs in
// nowhere, places no order and stores nothing.
TEST_P(PlacesTest, EachGroupTakesNoMoreThanItsPlaces) {
  const std::string limited = NewCompetition();
  const std::string open = NewCompetition();
  SetPlaces(limited, "A", 1);
  SetPlaces(limited, "Pairs", 3);
  TestServer server(config_);

  const struct Step {
    const char* what;
    const char* word;
    std::string competition;
    std::string group;
    std::string name2;
    std::string tip;
  } steps[] = {
      {"the one place", "protocolenrollin", limited, "A", "none", "ok"},
      {"no place left", "protocolenrollin", limited, "A", "none", "errorfull"},
      {"the same name in list3 counts the same places", "protocolenroll3", limited, "A", "none",
       "errorfull"},
      {"a group the competition does not limit", "protocolenrollin", limited, "B", "none",
       "errorgroup"},
      {"a pair takes two places", "protocolenrollzz", limited, "Pairs", "Wang", "ok"},
      {"a pair does not fit the one place left", "protocolenrollin", limited, "Pairs", "Wang",
       "errorfull"},
      {"one person fits it", "protocolenrollin", limited, "Pairs", "none", "ok"},
      {"a competition without places takes anyone", "protocolenrollin", open, "Any", "none",
       "ok"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::string code = NewCode();
    const size_t rows_before = Rows(step.competition).size();
    EXPECT_EQ(Enroll(server.Port(), step.word, step.competition, step.group, code, step.name2),
              step.tip);
    const bool ok = step.tip == "ok";
    EXPECT_EQ(LoginsFor(code), ok ? 1u : 0u);
    EXPECT_EQ(OrdersFor(code), ok ? 1u : 0u);
    EXPECT_EQ(Rows(step.competition).size(), rows_before + (ok ? 1 : 0));
  }
  EXPECT_EQ(Taken(limited, "A"), 1);
  EXPECT_EQ(Taken(limited, "Pairs"), 3);
  EXPECT_EQ(Taken(open, "Any"), std::nullopt);
}

// Ten enrollments for each place, all at once: exactly as many are taken as there are
// places, each with its row and its order, and every other one is told the group is full.
TEST_P(PlacesTest, ARushTakesExactlyThePlaces) {
  constexpr int kPlaces = 5;
  constexpr int kClients = 10 * kPlaces;
  const std::string competition = NewCompetition();
  SetPlaces(competition, "A", kPlaces);
  config_.server.max_workers = 64;
  TestServer server(config_);

  std::vector<std::string> tips(kClients);
  std::vector<std::string> codes(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    codes[i] = NewCode();
    clients.emplace_back([&, i] {
      tips[i] = Enroll(server.Port(), "protocolenrollin", competition, "A", codes[i]);
    });
  }
  for (std::thread& client : clients) client.join();

  int ok = 0;
  size_t orders = 0;
  for (int i = 0; i < kClients; ++i) {
    if (tips[i] == "ok") ++ok;
    EXPECT_TRUE(tips[i] == "ok" || tips[i] == "errorfull") << tips[i];
    orders += OrdersFor(codes[i]);
  }
  EXPECT_EQ(ok, kPlaces);
  EXPECT_EQ(orders, static_cast<size_t>(kPlaces));
  EXPECT_EQ(Rows(competition).size(), static_cast<size_t>(kPlaces));
  EXPECT_EQ(Taken(competition, "A"), kPlaces);
}

// An order WeChat Pay refuses gives its place back at once: the next one gets it.
TEST_P(PlacesTest, AFailedOrderGivesItsPlaceBack) {
  const std::string competition = NewCompetition();
  SetPlaces(competition, "A", 1);
  TestServer server(config_);

  // The fake refuses the order of an openid holding "REFUSE".
  EXPECT_EQ(Enroll(server.Port(), "protocolenrollin", competition, "A", "REFUSE" + NewCode()),
            "errorpay");
  EXPECT_EQ(Taken(competition, "A"), 0);
  const std::map<std::string, std::string> rows = Rows(competition);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.begin()->second, "lapsed");

  EXPECT_EQ(Enroll(server.Port(), "protocolenrollin", competition, "A", NewCode()), "ok");
  EXPECT_EQ(Taken(competition, "A"), 1);
}

// An organiser who lowers the places below those taken refuses newcomers and takes
// nothing from anyone who holds one.
TEST_P(PlacesTest, PlacesLoweredBelowThoseTakenRefuseNewcomersOnly) {
  const std::string competition = NewCompetition();
  SetPlaces(competition, "A", 3);
  TestServer server(config_);
  ASSERT_EQ(Enroll(server.Port(), "protocolenrollin", competition, "A", NewCode()), "ok");
  ASSERT_EQ(Enroll(server.Port(), "protocolenrollin", competition, "A", NewCode()), "ok");

  SetPlaces(competition, "A", 1);
  EXPECT_EQ(Enroll(server.Port(), "protocolenrollin", competition, "A", NewCode()), "errorfull");
  EXPECT_EQ(Taken(competition, "A"), 2);
  const std::map<std::string, std::string> rows = Rows(competition);
  EXPECT_EQ(rows.size(), 2u);
  for (const auto& [trade, payed] : rows) EXPECT_EQ(payed, "unpayed") << trade;
}

// The order expires with the hold, as WeChat Pay's time_expire in China time.
TEST_P(PlacesTest, TheOrderExpiresWithTheHold) {
  const std::string competition = NewCompetition();
  SetPlaces(competition, "A", 1);
  config_.enroll.hold_s = 3600;
  TestServer server(config_);
  const std::string code = NewCode();
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(Enroll(server.Port(), "protocolenrollin", competition, "A", code), "ok");
  const std::time_t after = std::time(nullptr);

  std::optional<std::string> expiry;
  for (const FakeRequest& request : Fake().Requests()) {
    auto openid = request.fields.find(OpenidField());
    auto time_expire = request.fields.find("time_expire");
    if (openid != request.fields.end() && openid->second.ends_with("_" + code) &&
        time_expire != request.fields.end()) {
      // v3 writes it in RFC 3339 with its "+08:00", v2 as yyyyMMddHHmmss in China time.
      expiry = V3() ? ChinaStampOfRfc3339(time_expire->second) : time_expire->second;
    }
  }
  ASSERT_TRUE(expiry);
  EXPECT_GE(*expiry, OrderExpiry(before, 3600));
  EXPECT_LE(*expiry, OrderExpiry(after, 3600));
}

INSTANTIATE_TEST_SUITE_P(PayApi, PlacesTest, testing::PayApis(), testing::PayApiTestName);

}  // namespace
}  // namespace ludora

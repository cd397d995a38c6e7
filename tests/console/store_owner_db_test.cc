// Which competition may publish into an event or notice of the store, against the private
// MariaDB as the server account: the rules by binding, account and what the store holds,
// and two first publishes of one event at once, of which one binds it and the other
// waits for it and is refused.
#include "console/store_owner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "support/test_database.h"

namespace ludora {
namespace {

class StoreOwnerTest : public ::testing::Test {
 protected:
  ~StoreOwnerTest() override {
    root_.Execute("DELETE FROM `sporters`.`console_store_owner` WHERE `name` LIKE ?",
                  {"%" + suffix_});
  }

  void Bind(const std::string& name, const std::string& competition) {
    root_.Execute(
        "INSERT INTO `sporters`.`console_store_owner` (`kind`, `name`, "
        "`competitionname`, `since`) VALUES ('event', ?, ?, NOW())",
        {name, competition});
  }

  std::string Owner(const std::string& name) {
    const std::vector<DbRow> rows = *root_.Query(
        "SELECT `competitionname` FROM `sporters`.`console_store_owner` WHERE `name` = ?", {name});
    return rows.empty() ? "" : ColumnText(rows.front(), 0);
  }

  std::optional<PooledSession> Session() { return pool_.Acquire("sporters"); }

  const std::string suffix_ = testing::UniqueSuffix();
  DbSession root_ = testing::OpenTestSession("");
  DbPool pool_{testing::ServerDatabaseConfig()};
};

TEST_F(StoreOwnerTest, DecidesByTheBindingTheAccountAndWhatTheStoreHolds) {
  const struct {
    const char* name;
    const char* bound_to;  // before the decision; "" none
    bool admin;
    bool store_holds;
    bool bind;
    StoreAccess access;
    const char* owner_after;
  } cases[] = {
      {"a new event is the first publisher's", "", false, false, true, StoreAccess::kAllowed,
       "Mine"},
      {"a look binds nothing", "", false, false, false, StoreAccess::kAllowed, ""},
      {"what the store held before is no organiser's", "", false, true, true,
       StoreAccess::kHeldBefore, ""},
      {"an admin's publish binds it", "", true, true, true, StoreAccess::kAllowed, "Mine"},
      {"its own, named in another case", "MINE", false, true, true, StoreAccess::kAllowed, "MINE"},
      {"another competition's", "Theirs", false, true, true, StoreAccess::kOtherCompetition,
       "Theirs"},
      {"another's, for an admin, stays another's", "Theirs", true, true, true,
       StoreAccess::kAllowed, "Theirs"},
  };
  std::optional<PooledSession> session = Session();
  ASSERT_TRUE(session);
  int i = 0;
  for (const auto& c : cases) {
    const std::string name = std::to_string(i++) + suffix_;
    if (*c.bound_to != '\0') Bind(name, c.bound_to);
    const StoreDecision decision =
        DecideStoreAccess(*session, StoreThing::kEvent, name, "Mine", c.admin, c.store_holds,
                          c.bind, std::chrono::system_clock::now());
    EXPECT_EQ(decision.access, c.access) << c.name;
    EXPECT_EQ(decision.bound, *c.bound_to == '\0' && *c.owner_after != '\0') << c.name;
    EXPECT_EQ(Owner(name), c.owner_after) << c.name;
  }
}

TEST_F(StoreOwnerTest, OfTwoFirstPublishesAtOnceOneBindsAndTheOtherWaitsAndIsRefused) {
  const std::string event = "race" + suffix_;
  for (const bool first_commits : {true, false}) {
    SCOPED_TRACE(first_commits ? "the first commits" : "the first is rolled back");
    root_.Execute("DELETE FROM `sporters`.`console_store_owner` WHERE `name` = ?", {event});
    std::optional<PooledSession> mine = Session();
    std::optional<PooledSession> theirs = Session();
    ASSERT_TRUE(mine && theirs);
    auto first = std::make_unique<DbTransaction>(*mine);
    const StoreDecision bound = DecideStoreAccess(*mine, StoreThing::kEvent, event, "Mine", false,
                                                  false, true, std::chrono::system_clock::now());
    ASSERT_TRUE(bound.Allowed());
    ASSERT_TRUE(bound.bound);
    // While the first publish writes its files, the second waits on the binding's row.
    std::future<StoreDecision> second = std::async(std::launch::async, [&] {
      DbTransaction transaction(*theirs);
      StoreDecision decision =
          DecideStoreAccess(*theirs, StoreThing::kEvent, event, "Theirs", false, false, true,
                            std::chrono::system_clock::now());
      transaction.Commit();
      return decision;
    });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    if (first_commits) {
      ASSERT_TRUE(first->Commit());
    }
    first.reset();  // rolled back unless committed
    const StoreDecision decision = second.get();
    if (first_commits) {
      EXPECT_EQ(decision.access, StoreAccess::kOtherCompetition);
      EXPECT_EQ(decision.owner, "Mine");
      EXPECT_EQ(Owner(event), "Mine");
    } else {
      EXPECT_TRUE(decision.Allowed());
      EXPECT_TRUE(decision.bound);
      EXPECT_EQ(Owner(event), "Theirs");
    }
  }
}

}  // namespace
}  // namespace ludora

// The fixture of the console's database tests: a competition of the test's own in the
// shared tables, a root session to seed it, and a session of the server account's pool to
// read it as the console does (so a statement its grants do not allow fails). Its rows,
// their payment records, places and catalogue row are removed when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "data/db_pool.h"
#include "support/test_database.h"

namespace ludora {

class CompetitionTest : public ::testing::Test {
 protected:
  explicit CompetitionTest(const std::string& name)
      : competition_(name + testing::UniqueSuffix()),
        root_(testing::OpenTestSession("sporters")),
        pool_(testing::ServerDatabaseConfig()),
        session_(pool_.Acquire("sporters")) {}

  ~CompetitionTest() override {
    root_.Execute("DELETE p FROM payment p JOIN enrolllist e ON e.TradeNo = p.TradeNo "
                  "WHERE e.competitionname = ?", {competition_});
    root_.Execute("DELETE FROM enrolllist WHERE competitionname = ?", {competition_});
    root_.Execute("DELETE FROM competition.places WHERE competitionname = ?", {competition_});
    root_.Execute("DELETE FROM competition.list WHERE name = ?", {competition_});
  }

  void SetUp() override { ASSERT_TRUE(session_.has_value()); }

  const std::string competition_;
  DbSession root_;
  DbPool pool_;
  std::optional<PooledSession> session_;
};

}  // namespace ludora

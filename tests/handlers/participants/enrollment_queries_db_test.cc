// A participant's enrollments read back through the real server, the local WeChat login
// service and the private MariaDB. Rows are added under openids made from codes no other
// test uses, so the shared table may hold anything else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/test_database.h"
#include "support/test_server.h"
#include "support/wechat_fake_suite.h"

namespace ludora {
namespace {

using testing::Get;
using testing::RawReply;
using testing::Split;
using testing::TestServer;
using ::testing::HasSubstr;

// Checks what enrollinfill, enrollcheck and enrollcheck3 answer by comparing their replies with
// rows put straight into enrolllist. A test works out the openid its code will lead to, inserts
// rows under it and then sends that code, so the server's own login has to arrive at the same
// openid to find them. The expected text is built from the same name, id and payment mark as the
// row. The server runs from SetUp on, and code_ is made anew for each test, which keeps one test's
// rows out of another's answers.
class EnrollmentQueryTest : public testing::WeChatDbTest {
 protected:
  void SetUp() override {
    server_ = std::make_unique<TestServer>(config_);
  }

  // The openid the login service gives app for code.
  static std::string OpenidOf(const MiniProgramApp& app, const std::string& code) {
    // Must agree with the login service's own rule, or the rows lie under an openid no login
    // yields. App id "A" and code "c1" give "o_A_c1", so one code means a different openid under
    // each app.
    return "o_" + app.id + "_" + code;
  }

  // Adds an enrollment of openid: id and payed as given, the other columns derived from
  // name (remark NULL).
  static void AddRow(const std::string& openid, const std::string& id, const std::string& payed,
                     const std::string& name) {
    DbSession session = testing::OpenTestSession("sporters");
    // A failed ASSERT leaves only AddRow, so the calling test is marked failed but runs on. The
    // fixed values here are repeated in Members; change both together.
    ASSERT_TRUE(session
                    .Execute("INSERT INTO enrolllist (competitionname, sportername, enrollgroup, "
                             "enrolltelephone, telephone2, idcard, openid, laizi, biketype, id, "
                             "sex, TShirt, name2, wifehusban, remark, TradeNo, payed) "
                             "VALUES (?, ?, 'G', '13800138000', "
                             "'13900139000', '11010519491231002X', ?, 'club', 'mtb', ?, '男', "
                             "'L', 'none', '夫妻', NULL, 'T1', ?)",
                             {"Race " + name, name, openid, id, payed})
                    .has_value());
  }

  RawReply Request(const std::string& target) { return Get(server_->Port(), target); }
  std::string Body(const std::string& target) { return Split(Request(target).bytes).body; }

  // The enrollment's members as the reply writes them, without the closing part.
  static std::string Members(const std::string& openid, const std::string& id,
                             const std::string& payed, const std::string& name) {
    // Compared as text, so member order counts. The id column comes back as "time" and the NULL
    // remark as "". Nothing is escaped here, so name and openid must hold no quote, backslash or
    // control byte.
    return "{\"competitionname\":\"Race " + name + "\",\"enrollname\":\"" + name +
           "\",\"group\":\"G\",\"enrolltelephone\":\"13800138000\",\"telephone2\":"
           "\"13900139000\",\"idcard\":\"11010519491231002X\",\"openid\":\"" + openid +
           "\",\"laizi\":\"club\",\"biketype\":\"mtb\",\"time\":\"" + id +
           "\",\"enrollsex\":\"男\",\"TShirt\":\"L\",\"name2\":\"none\",\"wifehusban\":"
           "\"夫妻\",\"remark\":\"\",\"payed\":\"" + payed + "\"";
  }

  std::unique_ptr<TestServer> server_;
  const std::string code_ = "c" + testing::UniqueSuffix();
};

TEST_F(EnrollmentQueryTest, InfillGivesTheNewestEnrollmentPaidOrNot) {
  const std::string openid = OpenidOf(config_.wechat.app_in, code_);
  // Before any row exists the login succeeds but finds no enrollment, and the reply is oldguest 0
  // alone.
  EXPECT_EQ(Body("/enrollinfill?code=" + code_ + "&"), "{\"oldguest\":\"0\"}");

  AddRow(openid, "20240101080000000", "payed", "old");
  // The newest id is inserted second of three, so neither the first nor the last row added would
  // pass for the right answer.
  AddRow(openid, "20240301080000000", "unpayed", "new");
  AddRow(openid, "20240201080000000", "payed", "middle");
  RawReply reply = Request("/enrollinfill?code=" + code_ + "&");
  const std::string body = Split(reply.bytes).body;
  EXPECT_EQ(body, Members(openid, "20240301080000000", "unpayed", "new") +
                      ",\"oldguest\":\"1\"}");
  // The length counts bytes, not characters: the Chinese values in the body take several bytes
  // each.
  EXPECT_THAT(reply.bytes, HasSubstr("Content-Length: " + std::to_string(body.size()) + "\r\n"));
  // Only paid enrollments are pages of the check.
  EXPECT_EQ(Body("/enrollcheck=&pagenum=0&code=" + code_ + "&"),
            Members(openid, "20240201080000000", "payed", "middle") + "}");
}

TEST_F(EnrollmentQueryTest, CheckPagesThroughPaidEnrollmentsNewestFirst) {
  const std::string openid = OpenidOf(config_.wechat.app_in, code_);
  AddRow(openid, "20240101080000000", "payed", "first");
  AddRow(openid, "20240301080000000", "payed", "third");
  AddRow(openid, "20240201080000000", "payed", "second");
  // Has the highest id of the four, so it would take page 0 and shift the others if unpaid rows
  // were counted.
  AddRow(openid, "20240401080000000", "unpayed", "unpaid");

  // Three paid rows fill pages 0 to 2, and page 3 is past the end. "2abc" is read as 2; an empty
  // or absent pagenum means page 0.
  const struct {
    const char* page_part;
    const char* name;  // nullptr: the empty body
  } cases[] = {
      {"pagenum=0&", "third"}, {"pagenum=1&", "second"}, {"pagenum=2&", "first"},
      {"pagenum=3&", nullptr}, {"pagenum=2abc&", "first"}, {"pagenum=&", "third"},
      {"", "third"},
  };
  for (const auto& c : cases) {
    RawReply reply = Request("/enrollcheck=&" + std::string(c.page_part) + "code=" + code_);
    if (c.name) {
      EXPECT_THAT(Split(reply.bytes).body, HasSubstr("\"enrollname\":\"" + std::string(c.name) +
                                                     "\",")) << c.page_part;
    } else {
      // A page past the end still gets a full header, unlike the refused requests below, which get
      // no byte at all.
      EXPECT_THAT(reply.bytes, ::testing::EndsWith("\r\nContent-Length: 0\r\n\r\n"))
          << c.page_part;
    }
  }
}

TEST_F(EnrollmentQueryTest, RequestsWithoutCodeOrWithANegativePageCloseWithoutReply) {
  // Gives the code a paid row, so the request for page -1 is not left unanswered merely for want
  // of enrollments.
  AddRow(OpenidOf(config_.wechat.app_in, code_), "20240101080000000", "payed", "one");
  const std::string targets[] = {
      "/enrollinfill&",
      "/enrollinfill?code=&",
      "/enrollcheck=&pagenum=0&",
      "/enrollcheck3=&pagenum=0&code=",
      "/enrollcheck=&pagenum=-1&code=" + code_,
  };
  for (const std::string& target : targets) {
    RawReply reply = Request(target);
    EXPECT_EQ(reply.bytes, "") << target;
    EXPECT_FALSE(reply.reset) << target;
  }
}

// Rows stored under an empty openid (by older versions, after a failed login) belong to
// nobody: a failed login must not find them.
TEST_F(EnrollmentQueryTest, AFailedLoginFindsNothingNotEvenRowsWithoutAnOpenid) {
  // The empty openid is shared by whatever else the table holds, so the name alone tells this row
  // apart for the cleanup.
  const std::string name = "nobody" + testing::UniqueSuffix();
  // Paid and with a very high id, the row would be a likely first hit if a failed login searched
  // for the empty openid.
  AddRow("", "29991231235959999", "payed", name);
  struct Cleanup {
    std::string name;
    // Runs however the test body ends, so the row does not stay behind for later runs.
    ~Cleanup() {
      testing::OpenTestSession("sporters").Execute("DELETE FROM enrolllist WHERE sportername=?",
                                                    {name});
    }
  } cleanup{name};

  // The same answer as for a guest who has never enrolled.
  EXPECT_EQ(Body("/enrollinfill?code=ERROR&"), "{\"oldguest\":\"0\"}");
  for (const char* target : {"/enrollcheck=&pagenum=0&code=ERROR", "/enrollcheck3=&pagenum=0&code=ERROR"}) {
    RawReply reply = Request(target);
    EXPECT_THAT(reply.bytes, ::testing::EndsWith("\r\nContent-Length: 0\r\n\r\n")) << target;
  }
}

TEST_F(EnrollmentQueryTest, EachCommandWordLogsInThroughItsOwnApp) {
  const std::string in_openid = OpenidOf(config_.wechat.app_in, code_);
  const std::string three_openid = OpenidOf(config_.wechat.app_3, code_);
  // Both rows share one id and are paid, so only the app used for the login decides which one
  // comes back.
  AddRow(in_openid, "20240101080000000", "payed", "in");
  AddRow(three_openid, "20240101080000000", "payed", "three");

  EXPECT_THAT(Body("/enrollinfill?code=" + code_), HasSubstr("\"openid\":\"" + in_openid + "\""));
  EXPECT_THAT(Body("/enrollcheck=&pagenum=0&code=" + code_),
              HasSubstr("\"openid\":\"" + in_openid + "\""));
  EXPECT_THAT(Body("/enrollcheck3=&pagenum=0&code=" + code_),
              HasSubstr("\"openid\":\"" + three_openid + "\""));
}

TEST_F(EnrollmentQueryTest, StoredValuesComeBackAsWellFormedJson) {
  // A code with a quote makes an openid with a quote: it is a value, not SQL.
  const std::string code = code_ + "'%20or'1'='1";
  // The "%20" stays in the expected openid as three characters: the code is not percent-decoded on
  // its way.
  const std::string openid = OpenidOf(config_.wechat.app_3, code);
  const std::string name = "Li \"Big\" \\ Si\t";
  AddRow(openid, "20240101080000000", "payed", name);
  // Newer than the row above: were the quote to break out of the SQL condition and match every
  // row, this one would come first.
  AddRow("someone else", "20250101080000000", "payed", "other");

  // parse throws on malformed JSON, which fails the test. Without a pagenum the request asks for
  // page 0.
  nlohmann::json enrollment = nlohmann::json::parse(Body("/enrollcheck3=&code=" + code));
  EXPECT_EQ(enrollment["enrollname"], name);
  EXPECT_EQ(enrollment["openid"], openid);
  EXPECT_EQ(enrollment["remark"], "");  // NULL
  // The sixteen members that Members writes, with no oldguest, which belongs to enrollinfill.
  EXPECT_EQ(enrollment.size(), 16u);
}

}  // namespace
}  // namespace ludora

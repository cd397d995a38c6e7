// The catalogue lists end to end: real server, real client, the private MariaDB's
// "competition" database. These tests own the shared catalogue tables while they run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "handlers/catalogue/catalogue_lists.h"
#include "support/child_process.h"
#include "support/http_client.h"
#include "support/test_database.h"
#include "support/test_paths.h"
#include "support/test_server.h"

namespace ludora {
namespace {

using testing::Get;
using testing::RawReply;
using testing::Split;
using testing::TempDir;
using testing::TestServer;
using ::testing::HasSubstr;

// Checks the catalogue lists by what a client receives over a real connection. A test first puts
// rows straight into the database, then starts a TestServer from config_ and compares the reply
// with the exact text or the parsed JSON it should hold. Requests that can't be served are
// expected to end in a close with no bytes sent. The last test runs the program itself as a child
// process, because it needs a signal and an exit status.
class CatalogueTest : public ::testing::Test {
 protected:
  // Clearing happens before a test, not after it, so rows left by an earlier or aborted run can't
  // leak in, while the last test's rows stay behind.
  void SetUp() override {
    config_.database = testing::ServerDatabaseConfig();
    for (const char* table : {"list", "list3", "track"}) Run(std::string("DELETE FROM ") + table);
  }

  // ASSERT_TRUE returns from Run alone: a refused statement fails the test, but the caller carries
  // on with its next line.
  void Run(const std::string& statement, const std::vector<std::string>& params = {}) {
    DbSession session = testing::OpenTestSession("competition");
    ASSERT_TRUE(session.Execute(statement, params).has_value()) << statement;
  }

  // A list row: name, fee, id, and the ten groups (missing ones NULL).
  void AddCompetition(const char* table, const std::string& name, const std::string& fee,
                      const std::string& id, std::vector<std::string> groups = {}) {
    // A placeholder can't stand for a table name, so that is joined into the text, while the row's
    // values are bound.
    std::string statement = std::string("INSERT INTO ") + table +
                            " (name, place, date, fee, remark, competitionid";
    std::string values = "VALUES (?, 'place', 'date', ?, NULL, ?";
    std::vector<std::string> params = {name, fee, id};
    // Column names, placeholders and parameters must grow in step. One group gives ", group1", ",
    // ?" and a fourth parameter; an empty string is stored as such, not as NULL.
    for (size_t i = 0; i < groups.size(); ++i) {
      statement += ", group" + std::to_string(i + 1);
      values += ", ?";
      params.push_back(groups[i]);
    }
    Run(statement + ") " + values + ")", params);
  }

  std::string Body(const TestServer& server, const std::string& target) {
    RawReply reply = Get(server.Port(), target);
    EXPECT_FALSE(reply.reset);
    return Split(reply.bytes).body;
  }

  TempDir dir_;
  // Built from dir_'s path, so it must stay declared after dir_: members are initialised in
  // declaration order.
  Config config_ = testing::TestConfig(dir_.Path());
};

TEST_F(CatalogueTest, EmptyTablesGiveTheNineByteList) {
  TestServer server(config_);
  for (const char* target : {"/protocolcompetitionname=&", "/protocolcompetitionname3=&",
                             "/protocoltrackname&"}) {
    RawReply reply = Get(server.Port(), target);
    // The blank line right after the length pins Content-Length as the last header; the ends_with
    // check below then rules out bytes after the body.
    EXPECT_THAT(reply.bytes, HasSubstr("\r\nContent-Length: 9\r\n\r\n{\"pn\":[]}")) << target;
    EXPECT_TRUE(reply.bytes.ends_with("{\"pn\":[]}")) << target;
  }
}

TEST_F(CatalogueTest, CompetitionListsReadTheirOwnTableInServerOrder) {
  AddCompetition("list", "黄河骑行赛", "100", "1001", {"男子组"});
  AddCompetition("list", "夜跑", "80", "1002");
  AddCompetition("list3", "线上马拉松", "50", "3001");
  TestServer server(config_);

  // Comparing the raw text also pins the order of the members, which parsing into nlohmann::json
  // would lose.
  EXPECT_EQ(Body(server, "/protocolcompetitionname=&"),
            "{\"pn\":[{\"checked\":\"true\",\"name\":\"黄河骑行赛\",\"fee\":\"100\","
            "\"competitionid\":\"1001\"},{\"checked\":\"true\",\"name\":\"夜跑\","
            "\"fee\":\"80\",\"competitionid\":\"1002\"}]}");
  EXPECT_EQ(Body(server, "/protocolcompetitionname3=&"),
            "{\"pn\":[{\"checked\":\"true\",\"name\":\"线上马拉松\",\"fee\":\"50\","
            "\"competitionid\":\"3001\"}]}");
}

TEST_F(CatalogueTest, TrackListWithNullColumnsAsEmptyStrings) {
  // With no column list, the values follow the table's own column order. The second one, 'flat',
  // must not show up in the reply.
  Run("INSERT INTO track VALUES ('西湖环线', 'flat', '20', '3', 't02'), "
      "('无名', NULL, NULL, NULL, 't09')");
  TestServer server(config_);
  EXPECT_EQ(Body(server, "/protocoltrackname"),
            "{\"pn\":[{\"checked\":\"true\",\"name\":\"西湖环线\",\"reporttime\":\"20\","
            "\"reportdis\":\"3\",\"trackid\":\"t02\"},{\"checked\":\"true\",\"name\":\"无名\","
            "\"reporttime\":\"\",\"reportdis\":\"\",\"trackid\":\"t09\"}]}");
}

TEST_F(CatalogueTest, GroupListGivesAllTenColumnsOfTheFirstRow) {
  AddCompetition("list", "青海湖", "200", "1002", {"个人组", "", "夫妻组"});
  AddCompetition("list", "second row with the same id", "1", "1002", {"never shown"});
  TestServer server(config_);
  RawReply reply = Get(server.Port(), "/protocolgrouplist?competitionid=1002&");
  std::string body = Split(reply.bytes).body;
  // Group 2 is an empty string and groups 4 to 10 are NULL, yet both come out as "", so the array
  // keeps ten entries.
  EXPECT_EQ(body, "{\"grouparray\":[\"个人组\",\"\",\"夫妻组\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"]}");
  // size() counts bytes: 个人组 adds 9 to the length, not 3.
  EXPECT_THAT(reply.bytes, HasSubstr("Content-Length: " + std::to_string(body.size()) + "\r\n"));
}

TEST_F(CatalogueTest, GroupListWithoutAUsableIdIsClosedWithoutReply) {
  AddCompetition("list", "Race", "1", "1001", {"A"});
  AddCompetition("list", "Quoted", "1", "x\"y", {"B"});
  TestServer server(config_);
  // Several of these ids carry quotes that would change a condition if pasted into SQL text.
  // Compared as plain text they equal no stored id, so they end like the unknown 9999.
  const char* targets[] = {
      "/protocolgrouplist&",
      "/protocolgrouplist?competitionid=&",
      "/protocolgrouplist?competitionid=9999&",
      "/protocolgrouplist?competitionid=1001\"%20or%20\"1\"=\"1&",
      "/protocolgrouplist?competitionid=1\"%20or%20\"1\"=\"1&",
      "/protocolgrouplist?competitionid=1001\";DELETE%20FROM%20list;--&",
      "/protocolgrouplist?competitionid=\\\"&",
  };
  for (const char* target : targets) {
    RawReply reply = Get(server.Port(), target);
    EXPECT_EQ(reply.bytes, "") << target;
    // No bytes and no reset together mean an orderly close, not a dropped connection.
    EXPECT_FALSE(reply.reset) << target;
  }
  // Nothing was executed: both rows are still there, and a quote in an id is just text.
  EXPECT_THAT(Body(server, "/protocolcompetitionname=&"), HasSubstr("\"competitionid\":\"1001\""));
  EXPECT_EQ(Body(server, "/protocolgrouplist?competitionid=x\"y&"),
            "{\"grouparray\":[\"B\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"]}");
}

TEST_F(CatalogueTest, QuotesBackslashesAndControlsArriveAsWellFormedJson) {
  const std::string name = "The \"Big\" \\ Race\t😀";
  AddCompetition("list", name, "100", "7", {"say \"hi\""});
  TestServer server(config_);

  // parse throws on malformed JSON, such as a raw tab inside a string, and that fails the test.
  nlohmann::json list = nlohmann::json::parse(Body(server, "/protocolcompetitionname=&"));
  EXPECT_EQ(list["pn"][0]["name"], name);
  EXPECT_EQ(list["pn"][0]["fee"], "100");
  nlohmann::json groups = nlohmann::json::parse(Body(server, "/protocolgrouplist?competitionid=7&"));
  EXPECT_EQ(groups["grouparray"][0], "say \"hi\"");
  EXPECT_EQ(groups["grouparray"].size(), 10u);
}

TEST_F(CatalogueTest, UnreachableDatabaseMeansNoReplyAndTheServerGoesOn) {
  // Only the server loses its database; SetUp has already cleared the tables through a session of
  // its own.
  config_.database.port = 1;  // nothing listens there
  TestServer server(config_);
  // The second round shows that the failures of the first did not stop the server.
  for (int round = 0; round < 2; ++round) {
    for (const char* target : {"/protocolcompetitionname=&", "/protocolcompetitionname3=&",
                               "/protocoltrackname", "/protocolgrouplist?competitionid=1&"}) {
      RawReply reply = Get(server.Port(), target);
      EXPECT_EQ(reply.bytes, "") << target;
      EXPECT_FALSE(reply.reset) << target;
    }
  }
  // Two rounds of four targets make the 8 connections counted here.
  EXPECT_THAT(server.Monitor().Lines().front(), HasSubstr("服务器连接 # 8 "));
}

TEST_F(CatalogueTest, StopSignalLetsACatalogueRequestInFlightAnswer) {
  AddCompetition("list", "Race", "1", "1001");
  const DatabaseConfig& db = config_.database;
  // Port 0 lets the system pick a free port, so the test has to read the real one from the
  // program's output.
  std::string config = dir_.Write(
      "ludora.toml", "[server]\naddress = \"127.0.0.1\"\nport = 0\n"
                     "[log]\nrequests = \"log/loglog.txt\"\nerrors = \"log/loglogerr.txt\"\n"
                     "[database]\nhost = \"127.0.0.1\"\nport = " + std::to_string(db.port) +
                     "\nuser = \"" + db.user + "\"\npassword = \"" + db.password + "\"\n");
  testing::ChildProcess program(testing::LudoraBinary(), {"--config", config}, dir_.Path());
  // The port line follows the start line, and may not be out yet when that one is.
  ASSERT_TRUE(program.WaitForOutput("HTTP服务器开始工作！\n", 10000)) << program.Stderr();
  std::smatch port;
  std::string out = program.Stdout();
  // Waits at most 1000 times 10 ms, about 10 seconds.
  for (int i = 0; i < 1000 && !std::regex_search(out, port, std::regex("端口：([0-9]+)\n")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    out = program.Stdout();
  }
  // The match points into out, so it is made again on the final text, and out must not change
  // before port[1] is read.
  ASSERT_TRUE(std::regex_search(out, port, std::regex("端口：([0-9]+)\n"))) << out;

  testing::TcpClient slow(std::stoi(port[1]));
  // The request line stops in the middle of "HTTP", so the request is still incomplete when the
  // signal arrives.
  slow.Send("GET /protocolcompetitionname=& HT");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  program.Signal(SIGTERM);
  // Leaves time for the stop to take effect before the rest is sent; without it the request might
  // complete first and prove nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  slow.Send("TP/1.0\r\n\r\n");
  EXPECT_TRUE(slow.ReadAll().bytes.ends_with("\"competitionid\":\"1001\"}]}"));
  slow.Close();
  EXPECT_EQ(program.Wait(10000), 0);
}

}  // namespace
}  // namespace ludora

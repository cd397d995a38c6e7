// Reaching the private test MariaDB and making scratch databases on it.
#include "support/test_database.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "support/test_paths.h"

namespace ludora::testing {
namespace {

// Every table of the schema, with the database that holds the original.
constexpr std::pair<const char*, const char*> kSchemaTables[] = {
    {"competition", "list"},           {"competition", "list3"},
    {"competition", "track"},          {"competition", "onlinemarathon"},
    {"competition", "location"},       {"competition", "places"},
    {"sporters", "enrolllist"},
    {"sporters", "payment"},           {"sporters", "reconcile_asked"},
    {"sporters", "lease"},             {"sporters", "idcard_entry"},
    {"sporters", "console_user"},      {"sporters", "console_user_competition"},
    {"sporters", "console_session"},   {"sporters", "console_login_failure"},
    {"sporters", "audit"},
    {"sporters", "console_store_owner"},
};

std::string ServerDir() { return TestMariadbDir(); }

// The first line of a file the server script wrote into its folder.
std::string ServerFile(const std::string& name) {
  // The folder is looked up again on each call, so an environment override applies to every file
  // read this way.
  const std::string path = ServerDir() + "/" + name;
  std::ifstream in(path);
  std::string line;
  // An empty first line counts as a missing file, so the error names the path here instead of an
  // empty port or password causing a puzzling failure later.
  if (!in || !std::getline(in, line) || line.empty()) {
    throw std::runtime_error("cannot read " + path + ": is the private MariaDB running?");
  }
  return line;
}

// The grants of db/grants.sql, each on this database's copy of its table, and the
// statements that take them back again. A scratch database holds the tables of both
// databases, whose names do not overlap.
void ServerGrants(const std::string& name, std::vector<std::string>* grants,
                  std::vector<std::string>* revokes) {
  // When the file cannot be opened the loop never runs and both lists stay empty; the
  // ScratchDatabase constructor treats an empty grants list as a failure.
  std::ifstream in(SourceDir() + "/db/grants.sql");
  std::string line;
  while (std::getline(in, line)) {
    // Keeps the statements that name a backquoted object; comments, account statements and global
    // grants such as ON *.* are passed over. A grant must start its line to be seen.
    if (!line.starts_with("GRANT ") || line.find(" ON `") == std::string::npos) continue;
    for (const char* database : {"`competition`.", "`sporters`."}) {
      // With name t_12_0_ab, ON `sporters`.`lease` becomes ON `t_12_0_ab`.`lease`. The search ends
      // because the new text never contains the text looked for.
      for (size_t at = line.find(database); at != std::string::npos; at = line.find(database)) {
        line.replace(at, std::string_view(database).size(), "`" + name + "`.");
      }
    }
    if (!line.empty() && line.back() == ';') line.pop_back();
    grants->push_back(line);
    // "GRANT" has five letters, so the rest keeps its leading space: "GRANT SELECT ON" turns into
    // "REVOKE SELECT ON".
    std::string revoke = "REVOKE" + line.substr(5);
    // The last " TO " is the one before the account; REVOKE wants FROM there. Each kept line must
    // have one, or replace throws std::out_of_range.
    revoke.replace(revoke.rfind(" TO "), 4, " FROM ");
    revokes->push_back(revoke);
  }
}

}  // namespace

DatabaseConfig TestDatabaseConfig() {
  DatabaseConfig config;
  config.host = "127.0.0.1";
  config.port = std::stoi(ServerFile("port"));
  config.user = "root";
  config.password = ServerFile("password");
  return config;
}

DatabaseConfig TestDatabaseSocketConfig() {
  DatabaseConfig config = TestDatabaseConfig();
  config.socket = ServerFile("socket");
  return config;
}

DatabaseConfig ServerDatabaseConfig() {
  DatabaseConfig config = TestDatabaseConfig();
  // Host and port stay those of the root configuration; just the account differs.
  config.user = ServerFile("server-user");
  config.password = ServerFile("server-password");
  return config;
}

DbSession OpenTestSession(const std::string& database) {
  std::optional<DbSession> session = DbSession::Open(TestDatabaseConfig(), database);
  if (!session) {
    throw std::runtime_error("cannot open a session on the private MariaDB, database '" +
                             database + "'");
  }
  return std::move(*session);
}

// The process id separates tests running at once, the counter separates calls within a process,
// and the salt separates a later run that gets the same process id. std::hex comes after the first
// two, so process 4711 with salt 0x9f3a gives "4711_0_9f3a" first and "4711_1_9f3a" next.
std::string UniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  static const unsigned long long salt = std::random_device{}();
  std::ostringstream out;
  out << getpid() << '_' << counter++ << '_' << std::hex << salt;
  return out.str();
}

ScratchDatabase::ScratchDatabase() : name_("t_" + UniqueSuffix()) {
  DbSession admin = OpenTestSession("");
  bool made = admin.Execute("CREATE DATABASE `" + name_ + "`").has_value();
  for (const auto& [database, table] : kSchemaTables) {
    // LIKE copies columns and keys but no rows. Once made is false, && stops further statements
    // from being sent.
    made = made && admin.Execute("CREATE TABLE `" + name_ + "`.`" + table + "` LIKE `" +
                                 database + "`.`" + table + "`");
  }
  // The servers under test log in with the packaged grants: they get the same here.
  std::vector<std::string> grants;
  ServerGrants(name_, &grants, &revokes_);
  for (const std::string& grant : grants) made = made && admin.Execute(grant).has_value();
  // Cleans up here because the destructor does not run for an object whose constructor throws.
  // Results are ignored: after an early failure some of these grants were never given.
  if (!made || grants.empty()) {
    for (const std::string& revoke : revokes_) admin.Execute(revoke);
    admin.Execute("DROP DATABASE IF EXISTS `" + name_ + "`");
    throw std::runtime_error("cannot make scratch database " + name_ +
                             " from the schema's tables and grants; are db/schema.sql and "
                             "db/grants.sql loaded?");
  }
  // Opened last, since a session on the new database needs it to exist.
  session_ = OpenTestSession(name_);
}

ScratchDatabase::~ScratchDatabase() {
  if (!session_) return;
  // Table grants outlive their tables: taken back, they leave nothing behind.
  for (const std::string& revoke : revokes_) session_->Execute(revoke);
  session_->Execute("DROP DATABASE IF EXISTS `" + name_ + "`");
}

void ScratchDatabase::Execute(std::string_view statement,
                              const std::vector<std::string>& params) {
  if (!session_->Execute(statement, params)) {
    // Marks the test as failed but lets it go on, so later setup statements still run.
    ADD_FAILURE() << "setup statement failed in " << name_ << ": " << statement;
  }
}

std::vector<DbRow> ScratchDatabase::Query(std::string_view statement,
                                          const std::vector<std::string>& params) {
  std::optional<std::vector<DbRow>> rows = session_->Query(statement, params);
  if (!rows) {
    ADD_FAILURE() << "query failed in " << name_ << ": " << statement;
    // A caller cannot tell this from a query that matched nothing; the recorded failure makes the
    // difference.
    return {};
  }
  return std::move(*rows);
}

}  // namespace ludora::testing

// `ludora user` as an operator runs it, against the private MariaDB: accounts added,
// listed, given a new password and removed; the password taken from standard input and
// refused on the command line; stored only as its Argon2id hash; every change in the
// audit log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/credentials.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "support/test_paths.h"

namespace ludora {
namespace {

using ::testing::HasSubstr;

// Each test runs the built binary as a child process and then reads the tables through a root
// session of its own, so what the command reports is checked against what the database holds. The
// constructor points a configuration at the test server and seeds one competition; Run starts the
// command and keeps its exit status and both outputs; Users reads an account back. One suffix ends
// the names a test makes up, which keeps its rows apart from others in the shared tables and lets
// the destructor find them.
class UserCommandTest : public ::testing::Test {
 protected:
  UserCommandTest() {
    const DatabaseConfig database = testing::ServerDatabaseConfig();
    config_ = dir_.Write("ludora.toml",
                         "[log]\nrequests = \"log/loglog.txt\"\nerrors = \"log/loglogerr.txt\"\n"
                         "[database]\nhost = \"" +
                             database.host + "\"\nport = " + std::to_string(database.port) +
                             "\nuser = \"" + database.user + "\"\npassword = \"" +
                             database.password + "\"\n");
    // The name starts with a Chinese character, so it must survive the argument list, the database
    // and the output of list as more than ASCII.
    competition_ = "赛" + suffix_;
    root_.Execute("INSERT INTO `competition`.`list` (`name`, `competitionid`) VALUES (?, ?)",
                  {competition_, "u" + suffix_});
  }
  ~UserCommandTest() override {
    root_.Execute("DELETE FROM `competition`.`list` WHERE `name` = ?", {competition_});
    // The leading % matches whatever stands before the suffix, so accounts under several prefixes
    // go with one statement per table, also after an ASSERT has ended the test early.
    for (const char* table : {"console_user", "console_user_competition", "console_session"}) {
      root_.Execute("DELETE FROM `sporters`.`" + std::string(table) + "` WHERE `name` LIKE ?",
                    {"%" + suffix_});
    }
  }

  // Runs `ludora user ...` with the configuration, stdin from a file holding input.
  int Run(std::vector<std::string> arguments, const std::string& input = "") {
    // The subcommand goes in front and the configuration at the end, so {"list"} becomes: user
    // list --config <path>.
    arguments.insert(arguments.begin(), "user");
    arguments.push_back("--config");
    arguments.push_back(config_);
    // With no input given the file is empty, so a command that reads a password meets the end of
    // input at once instead of waiting.
    const std::string in = dir_.Write("stdin", input);
    // Cleared so that a message of an earlier run cannot satisfy a check on this one.
    out_.clear();
    err_.clear();
    return testing::RunToEnd(testing::LudoraBinary(), arguments, dir_.Path(), &out_, &err_, 60000,
                             in);
  }

  std::vector<DbRow> Users(const std::string& name) {
    // Column 0 is the role and column 1 the hash; the callers pick them by these positions. An
    // unknown name gives an empty vector.
    return *root_.Query(
        "SELECT `role`, `password_hash` FROM `sporters`.`console_user` "
        "WHERE `name` = ?",
        {name});
  }

  testing::TempDir dir_;
  std::string config_;
  const std::string suffix_ = testing::UniqueSuffix();
  std::string competition_;
  // Opened with an empty schema name, which is why the statements here name the schema before each
  // table.
  DbSession root_ = testing::OpenTestSession("");
  std::string out_;
  std::string err_;
};

TEST_F(UserCommandTest, AddsListsGivesANewPasswordAndRemoves) {
  const std::string name = "organiser" + suffix_;
  // Only the first line is the password. PasswordMatches below fails if the line end or the second
  // line gets into the hash.
  ASSERT_EQ(Run({"add", name, "--role", "organiser", "--competition", competition_},
                "first password 1\nignored second line\n"),
            0)
      << err_;
  EXPECT_THAT(out_, HasSubstr(name + " added"));
  std::vector<DbRow> users = Users(name);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(ColumnText(users[0], 0), "organiser");
  const std::string first_hash = ColumnText(users[0], 1);
  EXPECT_TRUE(first_hash.starts_with("$argon2id$")) << first_hash;
  EXPECT_TRUE(PasswordMatches(first_hash, "first password 1"));
  EXPECT_EQ(root_
                .Query("SELECT 1 FROM `sporters`.`console_user_competition` WHERE `name` = ? "
                       "AND `competitionname` = ?",
                       {name, competition_})
                ->size(),
            1u);

  ASSERT_EQ(Run({"list"}), 0) << err_;
  // A listed account is one line with tabs between name, role and competition.
  EXPECT_THAT(out_, HasSubstr(name + "\torganiser\t" + competition_ + "\n"));

  // A new password ends the account's sessions.
  root_.Execute(
      "INSERT INTO `sporters`.`console_session` (`token_hash`, `name`, `created_at`, "
      "`seen_at`, `address`) VALUES (?, ?, UTC_TIMESTAMP(), UTC_TIMESTAMP(), 'x')",
      {TokenHash(suffix_), name});
  // This line ends in CR LF. Both bytes must be dropped, or the stored hash would match only a
  // password with a trailing CR.
  ASSERT_EQ(Run({"passwd", name}, "second password 2\r\n"), 0) << err_;
  users = Users(name);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_TRUE(PasswordMatches(ColumnText(users[0], 1), "second password 2"));
  // The old password must stop working, which shows that the hash was replaced in the one row
  // there is.
  EXPECT_FALSE(PasswordMatches(ColumnText(users[0], 1), "first password 1"));
  EXPECT_TRUE(
      root_.Query("SELECT 1 FROM `sporters`.`console_session` WHERE `name` = ?", {name})->empty());

  ASSERT_EQ(Run({"remove", name}), 0) << err_;
  EXPECT_TRUE(Users(name).empty());
  // Removal must take the account's competition rows too, or a later account of the same name
  // would find them.
  EXPECT_TRUE(
      root_.Query("SELECT 1 FROM `sporters`.`console_user_competition` WHERE `name` = ?", {name})
          ->empty());

  // The destructor leaves audit rows in place, so the query is narrowed to this test's unique
  // name; sorting by id lets the entries be checked by position.
  const std::vector<DbRow> audit = *root_.Query(
      "SELECT `action`, `who`, `address` FROM `sporters`.`audit` WHERE `row_key` = ? ORDER BY `id`",
      {name});
  // Exactly three: the add, the new password and the removal. The list run in between adds no
  // entry for the account.
  ASSERT_EQ(audit.size(), 3u);
  EXPECT_EQ(ColumnText(audit[0], 0), "account-add");
  EXPECT_EQ(ColumnText(audit[1], 0), "account-password");
  EXPECT_EQ(ColumnText(audit[2], 0), "account-remove");
  EXPECT_THAT(ColumnText(audit[0], 1), HasSubstr("ludora user ("));
  EXPECT_EQ(ColumnText(audit[0], 2), "local");
}

TEST_F(UserCommandTest, RefusesWhatItCannotDoAndChangesNothing) {
  const std::string name = "refused" + suffix_;
  // Status 2 stands for a command line that is wrong in itself, status 1 for a well-formed command
  // that cannot be carried out, such as one with an unknown competition or a short password.
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    int status;
    const char* says;
  };
  // Both spellings of --password come with empty input and still give status 2, not the status 1
  // of a missing password, so the option is refused before the input matters.
  const Case cases[] = {
      {{"add", name, "--role", "admin", "--password", "on the line 1"},
       "",
       2,
       "a password is never taken from the command line"},
      {{"add", name, "--role", "admin", "--password=on the line 1"},
       "",
       2,
       "never taken from the command line"},
      {{"add", name, "--role", "boss"}, "long enough 1\n", 2, "--role must be admin or organiser"},
      {{"add", name}, "long enough 1\n", 2, "user add wants --role"},
      {{"add", name, "--role", "organiser", "--competition", "no such" + suffix_},
       "long enough 1\n",
       1,
       "no competition called no such"},
      {{"add", name, "--role", "organiser"}, "long enough 1\n", 2, "name at least one with"},
      {{"add", name, "--role", "admin", "--competition", competition_}, "long enough 1\n", 2,
       "--competition goes with --role organiser"},
      {{"add", name, "--role", "organiser", "--competition", competition_}, "short\n", 1,
       "at least 10 characters"},
      {{"add", name, "--role", "organiser", "--competition", competition_}, "", 1,
       "no password on standard input"},
      {{"add", "two words" + suffix_, "--role", "admin"},
       "long enough 1\n",
       1,
       "may hold no blanks"},
      {{"add", name, "extra", "--role", "admin"}, "long enough 1\n", 2, "user add wants one NAME"},
      {{"passwd", "nobody" + suffix_}, "long enough 1\n", 1, "there is no account called"},
      {{"remove", "nobody" + suffix_}, "", 1, "there is no account called"},
      {{"frobnicate"}, "", 2, "unknown user command frobnicate"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.arguments, c.input), c.status) << c.says << "\n" << err_;
    EXPECT_THAT(err_, HasSubstr(c.says));
    // Checked after each case, so that a refusal which still stored the account is pinned to the
    // case that did it.
    EXPECT_TRUE(Users(name).empty()) << c.says;
  }
  // The name refused above is now accepted, so nothing left behind blocks it. The same command
  // again then fails with status 1, because the account exists.
  ASSERT_EQ(Run({"add", name, "--role", "admin"}, "long enough 1\n"), 0) << err_;
  EXPECT_EQ(Run({"add", name, "--role", "admin"}, "long enough 1\n"), 1);
  EXPECT_THAT(err_, HasSubstr("exists already"));
}

}  // namespace
}  // namespace ludora

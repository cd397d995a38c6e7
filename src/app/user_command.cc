// The account commands. They open the configured database once and run one change each,
// with the same code as the console's accounts pages (console/accounts.h).
#include "app/user_command.h"

#include <pwd.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "app/config.h"
#include "console/accounts.h"
#include "console/audit.h"
#include "console/credentials.h"
#include "data/db_pool.h"
#include "data/db_session.h"
#include "log/failure_log.h"

namespace ludora {
namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr const char* kUserUsage =
    "usage: ludora user add NAME --role admin|organiser [--competition NAME]... [--config FILE]\n"
    "       ludora user passwd NAME [--config FILE]\n"
    "       ludora user remove NAME [--config FILE]\n"
    "       ludora user list [--config FILE]\n"
    "The password is read from the terminal (or the first line of standard input), never\n"
    "from the command line.\n";

// What ParseUserArguments leaves for RunUserCommand and Change. An empty config_path means that no
// file was named and the packaged one is used; role and competitions stay empty for every action
// but add, since the parser refuses them elsewhere.
struct UserArguments {
  std::string action;  // add, passwd, remove, list
  std::string name;
  std::optional<Role> role;
  std::vector<std::string> competitions;
  std::string config_path;
};

int Usage(const std::string& problem) {
  std::fprintf(stderr, "ludora: %s\n%s", problem.c_str(), kUserUsage);
  return kUsage;
}

// Fills *parsed from the words after "user" (and --config anywhere); "" when they make a
// command, else what is wrong.
std::string ParseUserArguments(const std::vector<std::string>& words, UserArguments* parsed) {
  std::vector<std::string> plain;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const bool takes_value = word == "--config" || word == "--role" || word == "--competition";
    // Tested before any branch takes its value, so that words[++i] below stays inside the vector.
    // The value is the next word whatever it looks like, even one starting with a dash.
    if (takes_value && i + 1 >= words.size()) return word + " wants a value";
    if (word == "--config") {
      parsed->config_path = words[++i];
    } else if (word == "--role") {
      // A repeated --role or --config replaces the earlier value, while each --competition adds
      // one more.
      parsed->role = RoleNamed(words[++i]);
      if (!parsed->role) return "--role must be admin or organiser, not " + words[i];
    } else if (word == "--competition") {
      parsed->competitions.push_back(words[++i]);
    } else if (word == "--password" || word.starts_with("--password=")) {
      // This branch has to come before the general test for a dash, whose message repeats the word
      // and would print the password of --password=... on the terminal.
      return "a password is never taken from the command line, where others can read it: "
             "leave out --password and type it when asked, or give it on standard input";
    } else if (word.starts_with("-")) {
      return "unknown option " + word;
    } else {
      plain.push_back(word);
    }
  }
  // Only words that are neither options nor their values are left: "--config a.conf user add anna
  // --role admin" gives user, add, anna. Options can therefore stand before, between or after
  // them.
  if (plain.empty() || plain.front() != "user") return "not a user command";
  plain.erase(plain.begin());
  if (plain.empty()) return "user wants add, passwd, remove or list";
  parsed->action = plain.front();
  const bool named = parsed->action != "list";
  if (parsed->action != "add" && parsed->action != "passwd" && parsed->action != "remove" &&
      parsed->action != "list") {
    return "unknown user command " + parsed->action;
  }
  // With "user" erased, plain holds the action and, except for list, one name: "add anna" is 2
  // words, "list" is 1. Both a missing and a surplus word end here.
  if (plain.size() != (named ? 2u : 1u)) {
    return named ? "user " + parsed->action + " wants one NAME" : "user list takes no NAME";
  }
  if (named) parsed->name = plain[1];
  if (parsed->action == "add" && !parsed->role) return "user add wants --role admin|organiser";
  if (parsed->action != "add" && (parsed->role || !parsed->competitions.empty())) {
    return "--role and --competition go with user add only";
  }
  // Only add can still have a role at this point, so this rule and the next one concern new
  // accounts alone.
  if (parsed->role == Role::kOrganiser && parsed->competitions.empty()) {
    return "an organiser sees only its competitions: name at least one with --competition NAME";
  }
  if (parsed->role == Role::kAdmin && !parsed->competitions.empty()) {
    return "an admin sees every competition: --competition goes with --role organiser";
  }
  return "";
}

// The terminal's settings while echo is off, put back should a signal end the program.
termios saved_terminal;
// Shared with the signal handler, hence volatile sig_atomic_t. Nonzero means that saved_terminal
// has been filled and may be written back.
volatile sig_atomic_t echo_off = 0;

// Restores the default action and raises the same signal again, so the process still ends by that
// signal and its parent sees so, but with echo switched back on.
void RestoreTerminal(int number) {
  if (echo_off != 0) tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  signal(number, SIG_DFL);
  raise(number);
}

std::optional<std::string> ReadLineFromTerminal(const char* prompt) {
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  termios quiet{};
  // Fails before anything was changed, so there are no settings to put back on this path.
  if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) return std::nullopt;
  quiet = saved_terminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // ECHONL still echoes the newline when ECHO is off, so the next prompt or message starts on a
  // line of its own.
  quiet.c_lflag |= ECHONL;
  signal(SIGINT, RestoreTerminal);
  signal(SIGTERM, RestoreTerminal);
  signal(SIGHUP, RestoreTerminal);
  // Set after saved_terminal is filled and before echo goes off. A signal between the two steps
  // merely writes back the settings already in force; in the opposite order it could leave the
  // terminal without echo.
  echo_off = 1;
  // TCSAFLUSH also discards input typed but not yet read, so keys pressed ahead of the prompt do
  // not become part of the password.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::string line;
  const bool read = static_cast<bool>(std::getline(std::cin, line));
  // Runs whether or not a line was read, so end of input also gets the echo back. The flag is
  // cleared only afterwards, which keeps the handler able to restore until then.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
  echo_off = 0;
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  if (!read) return std::nullopt;
  return line;
}

// The new password: asked twice on a terminal, else the first line of standard input.
// Nothing, with *error saying why, when there is none or it is refused.
std::optional<std::string> ReadNewPassword(const std::string& name, std::string* error) {
  std::optional<std::string> password;
  if (isatty(STDIN_FILENO)) {
    password = ReadLineFromTerminal(("New password for " + name + ": ").c_str());
    const std::optional<std::string> again = ReadLineFromTerminal("The same again: ");
    if (!password || !again) {
      *error = "no password was typed";
      return std::nullopt;
    }
    if (*password != *again) {
      *error = "the two passwords differ; nothing was changed";
      return std::nullopt;
    }
  } else {
    std::string line;
    if (!std::getline(std::cin, line)) {
      *error = "no password on standard input (its first line is the password)";
      return std::nullopt;
    }
    // A file with CR LF line ends leaves the CR on the line, since getline removes only the LF:
    // "abc\r" becomes "abc". One CR at most is dropped; other blanks stay part of the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    password = line;
  }
  // Both ways of input meet here, so a piped password, an empty line included, faces the same
  // check as a typed one.
  const std::string problem = PasswordProblem(*password);
  if (!problem.empty()) {
    *error = problem;
    return std::nullopt;
  }
  return password;
}

// The real user id names the person in the audit entry. An id without a passwd entry still gives a
// usable text, such as "uid 1000".
std::string SystemUser() {
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr ? entry->pw_name : "uid " + std::to_string(getuid());
}

int Refused(const std::string& message) {
  std::fprintf(stderr, "ludora: %s\n", message.c_str());
  return kFailed;
}

// The message for what an account change came to.
std::string ResultText(AccountResult result, const std::string& name, const std::string& unknown) {
  switch (result) {
    case AccountResult::kDone:
      return "";
    case AccountResult::kExists:
      return "an account called " + name + " exists already";
    case AccountResult::kMissing:
      return "there is no account called " + name;
    case AccountResult::kUnknownCompetition:
      return "no competition called " + unknown + " is in competition.list or list3";
    case AccountResult::kLastAdmin:
      return name + " is the last admin: make another admin first";
    case AccountResult::kDatabaseFailed:
      // Leaves the switch for the shared text below, which points to the words above it:
      // StandardErrorSink prints the database's failures as they are reported, before this message
      // is written.
      break;
  }
  return "the database failed, nothing was changed (are db/schema.sql and db/grants.sql "
         "loaded? the database's own words are above)";
}

// The database's failures, which a server writes to its error log, go to the operator's
// terminal here.
class StandardErrorSink : public FailureSink {
 public:
  void LogFailure(std::string_view label, std::string_view where,
                  std::string_view message) override {
    // The views need not end in a NUL, so each is printed with its length as the precision.
    std::fprintf(stderr, "ludora: %.*s %.*s%.*s\n", static_cast<int>(label.size()), label.data(),
                 static_cast<int>(where.size()), where.data(), static_cast<int>(message.size()),
                 message.data());
  }
};

// Prints one line per account to standard output, with tabs between name, role and, for organisers
// only, the competitions joined by ", ". Errors go to standard error, so the output can be piped.
int List(PooledSession& session) {
  const std::optional<std::vector<Account>> accounts = ListAccounts(session);
  if (!accounts) return Refused(ResultText(AccountResult::kDatabaseFailed, "", ""));
  for (const Account& account : *accounts) {
    std::string line = account.name + "\t" + std::string(RoleName(account.role));
    std::string competitions;
    for (const std::string& competition : account.competitions) {
      competitions += (competitions.empty() ? "" : ", ") + competition;
    }
    if (account.role == Role::kOrganiser) line += "\t" + competitions;
    std::printf("%s\n", line.c_str());
  }
  return kDone;
}

int Change(PooledSession& session, const UserArguments& arguments) {
  // Taken once, so a new account and its audit entry carry the same time.
  const ConsoleTime now = std::chrono::system_clock::now();
  // The action, and for add the detail, are filled in below before AuditWith receives the entry; a
  // branch added here has to do so too.
  AuditEntry audit{"ludora user (" + SystemUser() + ")", "local", "", "", arguments.name, ""};
  AccountResult result = AccountResult::kDone;
  std::string unknown;
  if (arguments.action == "remove") {
    audit.action = "account-remove";
    result = RemoveAccount(session, arguments.name, AuditWith(audit, now));
  } else {
    // What can be refused early is checked before the password is asked for: a bad name for add, a
    // missing account for passwd. A name already in use shows only in the result of AddAccount.
    if (arguments.action == "add") {
      const std::string problem = AccountNameProblem(arguments.name);
      if (!problem.empty()) return Refused(problem);
    } else {
      Account existing;
      result = ReadAccount(session, arguments.name, &existing);
      if (result != AccountResult::kDone) return Refused(ResultText(result, arguments.name, ""));
    }
    std::string error;
    const std::optional<std::string> password = ReadNewPassword(arguments.name, &error);
    if (!password) return Refused(error);
    const std::optional<std::string> hash = HashPassword(*password);
    if (!hash) return Refused("the password could not be hashed (out of memory)");
    if (arguments.action == "add") {
      // The role has a value here because the parser refuses add without --role.
      const Account account{arguments.name, *arguments.role, arguments.competitions, ""};
      audit.action = "account-add";
      // The detail lists the competitions after the role: for Cup and League it ends in ", Cup,
      // League".
      audit.detail = "role " + std::string(RoleName(account.role));
      for (const std::string& competition : account.competitions) {
        audit.detail += ", " + competition;
      }
      result = AddAccount(session, account, *hash, now, &unknown, AuditWith(audit, now));
    } else {
      audit.action = "account-password";
      result = SetPasswordHash(session, arguments.name, *hash, "", AuditWith(audit, now));
    }
  }
  // The single check for all three actions. The variable unknown is passed to AddAccount alone and
  // appears only in the message for kUnknownCompetition.
  if (result != AccountResult::kDone) return Refused(ResultText(result, arguments.name, unknown));
  const char* done = arguments.action == "add"      ? "added"
                     : arguments.action == "remove" ? "removed"
                                                    : "has a new password; its sessions ended";
  std::printf("%s %s\n", arguments.name.c_str(), done);
  return kDone;
}

}  // namespace

bool IsUserCommand(const std::vector<std::string>& arguments) {
  if (!arguments.empty() && arguments[0] == "user") return true;
  // Needs three words, so "--config user" is no user command: there "user" is the file. Only one
  // leading --config is looked past.
  return arguments.size() >= 3 && arguments[0] == "--config" && arguments[2] == "user";
}

int RunUserCommand(const std::vector<std::string>& arguments, const std::string& packaged_config) {
  // Comes before parsing, so help works beside an otherwise wrong command line and needs neither
  // configuration nor database.
  for (const std::string& word : arguments) {
    if (word == "--help" || word == "-h") {
      std::fputs(kUserUsage, stdout);
      return kDone;
    }
  }
  UserArguments parsed;
  const std::string problem = ParseUserArguments(arguments, &parsed);
  if (!problem.empty()) return Usage(problem);
  if (parsed.config_path.empty()) {
    // Only the packaged path is tested for existence, to suggest --config; a file named by the
    // operator goes straight to LoadConfig, which supplies its own error.
    if (access(packaged_config.c_str(), F_OK) != 0) {
      return Usage("no configuration: give --config FILE (" + packaged_config + " does not exist)");
    }
    parsed.config_path = packaged_config;
  }
  Config config;
  std::string error;
  if (!LoadConfig(parsed.config_path, &config, &error)) {
    std::fprintf(stderr, "ludora: %s\n", error.c_str());
    return kUsage;
  }
  InitDatabaseLibrary();
  InitCredentials();
  // Declared before the scoped object that points to it, so it is destroyed later; both are in
  // place before the first connection is tried.
  StandardErrorSink to_terminal;
  const ScopedFailureSink failures(&to_terminal);
  std::string database_error;
  // A trial connection, opened for its error text: Acquire below returns just an empty optional on
  // failure.
  if (!DbSession::Open(config.database, "sporters", &database_error)) {
    return Refused("cannot reach the database: " + database_error);
  }
  DbPool databases(config.database);
  // Declared after the pool, so the session is gone before the pool is destroyed.
  std::optional<PooledSession> session = databases.Acquire("sporters");
  if (!session) return Refused("cannot reach the database");
  if (parsed.action == "list") return List(*session);
  return Change(*session, parsed);
}

}  // namespace ludora

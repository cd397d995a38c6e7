// `ludora user`: the console's accounts from the command line, against the database of
// the configuration (the first account has to be made this way).
//
//   ludora user add NAME --role admin|organiser [--competition NAME]... [--config FILE]
//   ludora user passwd NAME [--config FILE]
//   ludora user remove NAME [--config FILE]
//   ludora user list [--config FILE]
//
// A password is read from the terminal, without echo and twice, or when standard input is
// no terminal from its first line; never from the command line, where every local user
// could read it (ps). Each change is written to the audit log as done by "ludora user"
// and the system user who ran it.
#pragma once

#include <string>
#include <vector>

namespace ludora {

// Whether the command line (without the program's name) asks for `ludora user`: its first
// word, or the first after "--config FILE".
bool IsUserCommand(const std::vector<std::string>& arguments);

// Runs it; the exit status: 0 done, 1 refused or failed (said on stderr), 2 a bad command
// line or configuration. packaged_config is the file used without --config.
int RunUserCommand(const std::vector<std::string>& arguments, const std::string& packaged_config);

}  // namespace ludora

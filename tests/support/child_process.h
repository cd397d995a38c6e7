// The real ludora program run as a child process, its output captured in files.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ludora::testing {

class ChildProcess {
 public:
  // Starts program with arguments; standard output and error go to files in out_dir,
  // standard input comes from in_file ("": the test's own).
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& out_dir, const std::string& in_file = "");
  // Kills the child if it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int number);
  // Waits at most timeout_ms for the child to end; its exit status, or -1 when it did
  // not end in time, or 128 + signal when a signal ended it.
  int Wait(int timeout_ms);
  // Waits at most timeout_ms until standard output holds text; true when it does.
  bool WaitForOutput(const std::string& text, int timeout_ms);

  std::string Stdout() const;
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string stdout_path_;
  std::string stderr_path_;
};

// Runs program to its end (at most timeout_ms), its standard input from in_file when one
// is named, and returns its exit status.
int RunToEnd(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& out_dir, std::string* out, std::string* err,
             int timeout_ms = 20000, const std::string& in_file = "");

}  // namespace ludora::testing

// Child processes for tests, with fork and exec.
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

namespace ludora::testing {
namespace {

// An exit with 3 gives 3, and an end by SIGKILL (9) gives 128 + 9 = 137.
int StatusCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& out_dir, const std::string& in_file)
    : stdout_path_(out_dir + "/child.out"), stderr_path_(out_dir + "/child.err") {
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into words, so words must not change from here on.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // The argument list is ready before the fork: in the child of a threaded process only
  // async-signal-safe calls are allowed until exec.
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int out = open(stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    if (!in_file.empty()) {
      int in = open(in_file.c_str(), O_RDONLY);
      if (in < 0) _exit(127);
      dup2(in, 0);
    }
    // The test runner may block signals; the program must start with a clean mask.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv failed. _exit leaves out the exit handlers and buffered output
    // copied from the test runner.
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  // A child already waited for is left alone, since its process number may belong to another
  // process by now.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void ChildProcess::Signal(int number) { kill(pid_, number); }

int ChildProcess::Wait(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The status is kept once the child has been reaped, so a later call returns it at once.
  while (status_ < 0) {
    int status = 0;
    // WNOHANG keeps the call from blocking, so the deadline is checked about every 20 ms.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = StatusCode(status);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

bool ChildProcess::WaitForOutput(const std::string& text, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The child's end is not noticed here: without the text, the wait lasts the full timeout_ms.
  while (Stdout().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string ChildProcess::Stdout() const { return ReadFile(stdout_path_); }
std::string ChildProcess::Stderr() const { return ReadFile(stderr_path_); }

int RunToEnd(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& out_dir, std::string* out, std::string* err, int timeout_ms,
             const std::string& in_file) {
  ChildProcess child(program, arguments, out_dir, in_file);
  // After a time-out this is -1; the output so far is still read, and the destructor then kills
  // the child.
  int status = child.Wait(timeout_ms);
  if (out != nullptr) *out = child.Stdout();
  if (err != nullptr) *err = child.Stderr();
  return status;
}

}  // namespace ludora::testing

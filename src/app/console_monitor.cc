// Console monitor: one lock keeps each clear or line whole on the console.
#include "app/console_monitor.h"

#include <unistd.h>

namespace ludora {

ConsoleMonitor::ConsoleMonitor(std::FILE* out)
    : out_(out), is_terminal_(isatty(fileno(out)) == 1) {}

void ConsoleMonitor::Clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  std::fputs(is_terminal_ ? "\033[H\033[2J"
                          : "------------------------------------------------------------\n",
             out_);
  std::fflush(out_);
}

void ConsoleMonitor::Add(const std::string& line) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::fputs(line.c_str(), out_);
  // A request line keeps its own line end; every other line gets one.
  if (line.empty() || line.back() != '\n') std::fputc('\n', out_);
  std::fflush(out_);
}

}  // namespace ludora

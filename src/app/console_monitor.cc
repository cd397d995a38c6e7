// Console monitor: a bounded queue and one printing thread. The printer writes with
// write() after poll(), a page at a time, so a console that stops reading blocks only
// the printer, and a stop can always leave.
#include "app/console_monitor.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace ludora {
namespace {

constexpr size_t kPiece = 4096;  // a pipe takes this much whole once it reports room
constexpr int kPollMs = 100;
constexpr auto kStopWait = std::chrono::seconds(1);

}  // namespace

ConsoleMonitor::ConsoleMonitor(std::FILE* out)
    : fd_(fileno(out)), is_terminal_(isatty(fileno(out)) == 1) {
  std::fflush(out);  // what stdio already holds goes out before the printer's lines
  printer_ = std::thread(&ConsoleMonitor::Print, this);
}

ConsoleMonitor::~ConsoleMonitor() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  queued_.notify_one();
  printer_.join();
}

void ConsoleMonitor::Clear() {
  Enqueue(is_terminal_ ? "\033[H\033[2J"
                       : "------------------------------------------------------------\n");
}

void ConsoleMonitor::Add(const std::string& line) {
  // A request line keeps its own line end; every other line gets one.
  if (line.empty() || line.back() != '\n') {
    Enqueue(line + "\n");
  } else {
    Enqueue(line);
  }
}

uint64_t ConsoleMonitor::Dropped() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return dropped_;
}

void ConsoleMonitor::Enqueue(std::string text) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (queue_.size() >= kQueueCapacity) {
      ++dropped_;
      ++dropped_unreported_;
      return;
    }
    queue_.push_back(std::move(text));
  }
  queued_.notify_one();
}

void ConsoleMonitor::Print() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    queued_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping with nothing left
    std::string text;
    if (dropped_unreported_ > 0) {
      text = "(" + std::to_string(dropped_unreported_) + " monitor lines dropped)\n";
      dropped_unreported_ = 0;
    }
    while (!queue_.empty() && text.size() < 64 * 1024) {
      text += queue_.front();
      queue_.pop_front();
    }
    hold.unlock();
    bool written = WriteOut(text);
    hold.lock();
    if (!written) return;
  }
}

bool ConsoleMonitor::WriteOut(const std::string& text) {
  const auto give_up = std::chrono::steady_clock::now() + kStopWait;
  size_t done = 0;
  while (done < text.size()) {
    pollfd entry{fd_, POLLOUT, 0};
    int ready = poll(&entry, 1, kPollMs);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) {
      std::lock_guard<std::mutex> hold(mutex_);
      if (stopping_ && std::chrono::steady_clock::now() >= give_up) return false;
      continue;
    }
    if ((entry.revents & (POLLERR | POLLNVAL)) != 0) return false;
    ssize_t written = write(fd_, text.data() + done, std::min(kPiece, text.size() - done));
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    done += static_cast<size_t>(written);
  }
  return true;
}

}  // namespace ludora

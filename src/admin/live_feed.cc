// The kept lines of the live monitor.
#include "admin/live_feed.h"

namespace ludora {

void LiveFeed::Add(const std::string& line) {
  // The next monitor gets the line before the feed's lock is taken, so a slow one holds up no
  // reader. When two threads add at once, the numbers may follow another order than the next
  // monitor saw.
  next_.Add(line);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back({++last_, line});
    // Numbers are not reused: after 501 lines the deque holds 2 to 501.
    if (lines_.size() > kKept) lines_.pop_front();
  }
  added_.notify_all();
}

std::vector<LiveFeed::Line> LiveFeed::After(uint64_t after, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> hold(mutex_);
  added_.wait_for(hold, wait, [&] { return stopped_ || last_ > after; });
  std::vector<Line> found;
  if (stopped_) return found;
  for (const Line& line : lines_) {
    if (line.sequence > after) found.push_back(line);
  }
  return found;
}

uint64_t LiveFeed::Newest() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return last_;
}

void LiveFeed::Stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopped_ = true;
  }
  added_.notify_all();
}

bool LiveFeed::Stopped() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return stopped_;
}

}  // namespace ludora

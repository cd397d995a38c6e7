// Line groups, read one line at a time so that at most one group is held.
#include "data/line_groups.h"

namespace ludora {

bool LineReader::Next(std::string* line) {
  if (rest_.empty()) {
    line->clear();
    return false;
  }
  const size_t feed = rest_.find('\n');
  if (feed == std::string_view::npos) {
    line->assign(rest_);
    rest_ = {};
    return true;
  }
  size_t end = feed;
  if (end > 0 && rest_[end - 1] == '\r') --end;
  line->assign(rest_.substr(0, end));
  rest_.remove_prefix(feed + 1);
  return true;
}

bool LineGroupReader::Next() {
  // An incomplete group is dropped and reading starts over with the following line;
  // past the end of the text the reads yield "", which never closes a group, so a
  // group cut short by the end is dropped the same way.
  while (lines_.Next(&slots_[0])) {
    for (size_t slot = 1; slot < kLineGroupSlots; ++slot) {
      lines_.Next(&slots_[slot]);
      if (slots_[slot] == "~") {
        // A short group must not show what an earlier, longer group left behind.
        for (size_t rest = slot + 1; rest < kLineGroupSlots; ++rest) slots_[rest].clear();
        return true;
      }
    }
  }
  return false;
}

}  // namespace ludora

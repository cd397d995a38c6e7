// The live feed in front of the console's monitor: it passes every call on, keeps the
// latest lines with their numbers, wakes a watcher when a line comes, and lets every
// watcher go once stopped.
#include "admin/live_feed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "support/test_server.h"

namespace ludora {
namespace {

using std::chrono::milliseconds;

TEST(LiveFeed, PassesLinesOnAndKeepsTheLatest) {
  testing::CapturingMonitor console;
  LiveFeed feed(console);
  for (size_t i = 1; i <= LiveFeed::kKept + 20; ++i) feed.Add("line " + std::to_string(i));
  feed.Clear();
  feed.Add("after the clear");

  EXPECT_THAT(console.Lines(), ::testing::ElementsAre("after the clear"));
  const std::vector<LiveFeed::Line> kept = feed.After(0, milliseconds(0));
  ASSERT_EQ(kept.size(), LiveFeed::kKept);
  EXPECT_EQ(kept.front().sequence, 22u);  // the oldest 21 are gone
  EXPECT_EQ(kept.front().text, "line 22");
  EXPECT_EQ(kept.back().sequence, LiveFeed::kKept + 21);
  EXPECT_EQ(kept.back().text, "after the clear");

  const std::vector<LiveFeed::Line> newer = feed.After(LiveFeed::kKept + 19, milliseconds(0));
  ASSERT_EQ(newer.size(), 2u);
  EXPECT_EQ(newer[0].text, "line 520");
}

TEST(LiveFeed, AWatcherWakesForANewLineAndLeavesWhenStopped) {
  testing::CapturingMonitor console;
  LiveFeed feed(console);
  feed.Add("first");
  auto watcher = std::async(std::launch::async, [&feed] {
    return feed.After(1, std::chrono::seconds(30));
  });
  EXPECT_EQ(watcher.wait_for(milliseconds(100)), std::future_status::timeout);
  feed.Add("second");
  ASSERT_EQ(watcher.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const std::vector<LiveFeed::Line> got = watcher.get();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "second");

  auto stopped = std::async(std::launch::async, [&feed] {
    return feed.After(2, std::chrono::seconds(30));
  });
  feed.Stop();
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(stopped.get().empty());
  EXPECT_TRUE(feed.After(0, std::chrono::seconds(30)).empty());  // at once, once stopped
}

}  // namespace
}  // namespace ludora

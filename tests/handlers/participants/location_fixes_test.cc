// Tests for splitting a "locate" value into position fixes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handlers/participants/activity_records.h"

namespace ludora {
namespace {

// Flatten joins the three parts of each fix with "|", so a whole result compares as plain strings
// and an empty part still shows, as in "12.5||".
std::vector<std::string> Flatten(const std::vector<LocationFix>& fixes) {
  std::vector<std::string> parts;
  for (const LocationFix& fix : fixes) {
    parts.push_back(fix.latitude + "|" + fix.longitude + "|" + fix.time);
  }
  return parts;
}

TEST(SplitLocationFixesTest, SplitsFixesAndTheirParts) {
  struct Case {
    std::string locate;
    std::vector<std::string> fixes;
  };
  // The x is looked for first and the y only after it, so "1y2x3y4z" has latitude "1y2". A last
  // fix needs no z, an empty piece still yields a fix, and a 24-digit time is cut to 20.
  const Case cases[] = {
      {"30.1x120.2y1700000000z31.5x121.0y1700000001z",
       {"30.1|120.2|1700000000", "31.5|121.0|1700000001"}},
      {"30.1x120.2y17z31.5x121.0y18", {"30.1|120.2|17", "31.5|121.0|18"}},
      {"1x2y3zz4x5y6z", {"1|2|3", "||", "4|5|6"}},
      {"z", {"||"}},
      {"1x2y123456789012345678901234z", {"1|2|12345678901234567890"}},
      {"1x2y3y4z", {"1|2|3y4"}},
      {"1y2x3y4z", {"1y2|3|4"}},
      {"12.5z", {"12.5||"}},
      {"1x2z", {"1|2|"}},
      {"%33%30x1y2z", {"%33%30|1|2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Flatten(SplitLocationFixes(c.locate)), c.fixes) << c.locate;
}

}  // namespace
}  // namespace ludora

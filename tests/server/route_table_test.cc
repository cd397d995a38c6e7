// Choosing the handler: first word of the table found anywhere in the target wins.
#include "server/route_table.h"

#include <gtest/gtest.h>

namespace ludora {
namespace {

// Checks how a request target is matched to an entry of the route table. The table knows its words
// from the start, and Register only attaches a handler to one of them. Find looks for the words in
// table order, with case counting, and may return an entry that has no handler yet.
struct RouteCase {
  const char* target;
  const char* word;  // nullptr: no word matches
};

// The order of the table decides, not the place in the target:
// "/protocolgrouplist?x=protocoltrackname&" goes to protocoltrackname, though the other word comes
// first.
TEST(RouteTable, FirstWordInTableOrderWins) {
  const RouteCase cases[] = {
      {"/protocolcompetitionname=&", "protocolcompetitionname="},
      {"/protocolcompetitionname3=&", "protocolcompetitionname3="},
      {"/enrollcheck=&code=1&", "enrollcheck="},
      {"/enrollcheck3=&code=1&", "enrollcheck3="},
      {"/protocolgrouplist?x=protocoltrackname&", "protocoltrackname"},
      {"/protocoltrackname&protocolgrouplist", "protocoltrackname"},
      {"/?name=mreportin&protocoldownloadpicbig=1&", "mreportin"},
      {"/protocolopenid?code=protocolenrollin&", "protocolenrollin"},
      {"/ProtocolTrackName", nullptr},
      {"/protocolcompetitionname", nullptr},
      {"/", nullptr},
      {"", nullptr},
  };
  RouteTable routes;
  for (const RouteCase& c : cases) {
    const RouteTable::Entry* entry = routes.Find(c.target);
    if (c.word == nullptr) {
      EXPECT_EQ(entry, nullptr) << c.target;
    } else {
      ASSERT_NE(entry, nullptr) << c.target;
      EXPECT_EQ(entry->word, c.word) << c.target;
    }
  }
}

Outcome Nothing(Request&) { return Outcome::kReplied; }

TEST(RouteTable, RegistersOnlyKnownWords) {
  RouteTable routes;
  EXPECT_TRUE(routes.Register("protocolgrouplist", Nothing));
  EXPECT_FALSE(routes.Register("protocolunknown", Nothing));
  EXPECT_EQ(routes.Find("/protocolgrouplist")->handler, &Nothing);
  // A known word without a handler is still found, so callers must check the handler before
  // calling it.
  EXPECT_EQ(routes.Find("/protocoltrackname")->handler, nullptr);
  EXPECT_EQ(routes.Entries().front().word, "protocolcompetitionname=");
  EXPECT_EQ(routes.Entries().back().word, "protocoldownloadpicbig=");
}

}  // namespace
}  // namespace ludora

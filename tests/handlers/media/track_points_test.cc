// Track points end to end: real server, real client, a store in a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "support/file_store_fixture.h"

namespace ludora {
namespace {

using testing::Get;
using testing::RawReply;

class TrackPointsTest : public testing::FileStoreTest {
 protected:
  void AddTrack(const std::string& id, const std::string& content) {
    PutInStore("ZPVtrack/" + id + ".txt", content);
  }

  // The reply body, after checking the header: the worker's start date (file format)
  // and a Content-Length that counts the body's bytes.
  std::string Body(const std::string& target) {
    return CheckedBody(target, testing::kFileDateLine);
  }
};

TEST_F(TrackPointsTest, SendsOnePointPerGroupAndLeavesOutNonNumbers) {
  AddTrack("T100",
           "120.1\r\n30.2\r\n~\r\n"            // line ends with carriage returns
           "120.3\n30.4\n08:00:00\n55\n~\n"    // extra lines before the "~"
           "east\n30.5\n~\n"                   // longitude no number
           "120.6\n30.6\"}]\n~\n"              // latitude that would break the reply
           "120.7\n~\n"                        // latitude is the "~" itself
           "-0.5\n1e3\n~\n"
           "121.0\n31.0\n");                   // cut short by the end
  const std::string body = Body("/protocolgettrack&trackid=T100");
  EXPECT_EQ(body,
            "{\"points\":[{\"longitude\":120.1,\"latitude\":30.2},"
            "{\"longitude\":120.3,\"latitude\":30.4},"
            "{\"longitude\":-0.5,\"latitude\":1e3}]}");
  EXPECT_NO_THROW(nlohmann::json::parse(body));
}

TEST_F(TrackPointsTest, AFileWithoutACompleteGroupGivesAnEmptyList) {
  for (const char* content : {"", "120.1\n30.2\n", "~\n"}) {
    AddTrack("T1", content);
    EXPECT_EQ(Body("/protocolgettrack&trackid=T1"), "{\"points\":[]}") << content;
  }
}

TEST_F(TrackPointsTest, ATrackThatCannotBeReadClosesTheConnectionWithoutAReply) {
  AddTrack("T1", "120.1\n30.2\n~\n");
  PutOutside("outside.txt", "120.1\n30.2\n~\n");
  PutInStore("ZPVtrack/folder.txt/x", "");
  std::filesystem::create_symlink(Dir().File("outside.txt"), Root() + "/ZPVtrack/link.txt");
  for (const char* target : {"/protocolgettrack&trackid=T2",
                             "/protocolgettrack",                       // no trackid at all
                             "/protocolgettrack&trackid=folder",
                             "/protocolgettrack&trackid=../../outside",
                             "/protocolgettrack&trackid=..\\..\\outside",
                             "/protocolgettrack&trackid=link"}) {
    RawReply reply = Get(Port(), target);
    EXPECT_EQ(reply.bytes, "") << target;
    EXPECT_FALSE(reply.timed_out) << target;
  }
}

}  // namespace
}  // namespace ludora

// Track points end to end: real server, real client, a store in a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace ludora {
namespace {

using testing::Get;
using testing::RawReply;
using testing::Split;
using testing::SplitReply;
using testing::TempDir;
using testing::TestServer;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;

class TrackPointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(store_);
    config_.store.root = store_;
    server_ = std::make_unique<TestServer>(config_);
    ASSERT_TRUE(server_->Started());
  }

  void AddTrack(const std::string& id, const std::string& content) {
    dir_.Write("store/ZPVtrack/" + id + ".txt", content);
  }

  // The reply body, after checking the header: the worker's start date (file format,
  // a blank after the comma) and a Content-Length that counts the body's bytes.
  std::string Body(const std::string& target) {
    RawReply reply = Get(server_->Port(), target);
    SplitReply split = Split(reply.bytes);
    EXPECT_THAT(split.header, ContainsRegex("\r\nDate: [A-Z][a-z][a-z], [0-9][0-9] "));
    EXPECT_THAT(split.header,
                HasSubstr("\r\nContent-Length: " + std::to_string(split.body.size()) + "\r\n"));
    return split.body;
  }

  TempDir dir_;
  std::string store_ = dir_.Path() + "/store";
  Config config_ = testing::TestConfig(dir_.Path());
  std::unique_ptr<TestServer> server_;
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
  dir_.Write("outside.txt", "120.1\n30.2\n~\n");
  dir_.Write("store/ZPVtrack/folder.txt/x", "");
  std::filesystem::create_symlink(dir_.File("outside.txt"), store_ + "/ZPVtrack/link.txt");
  for (const char* target : {"/protocolgettrack&trackid=T2",
                             "/protocolgettrack",                       // no trackid at all
                             "/protocolgettrack&trackid=folder",
                             "/protocolgettrack&trackid=../../outside",
                             "/protocolgettrack&trackid=..\\..\\outside",
                             "/protocolgettrack&trackid=link"}) {
    RawReply reply = Get(server_->Port(), target);
    EXPECT_EQ(reply.bytes, "") << target;
    EXPECT_FALSE(reply.timed_out) << target;
  }
}

}  // namespace
}  // namespace ludora

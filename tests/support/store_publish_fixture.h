// The file store fixture with a StoreRoot of its own on the same root, as a node's
// console writes the store that the server reads, for the tests of publishing.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "data/store_root.h"
#include "support/file_store_fixture.h"

namespace ludora::testing {

class StorePublishTest : public FileStoreTest {
 protected:
  StorePublishTest() : store_(GbkStore(Root())) {}

  static StoreConfig GbkStore(const std::string& root) {
    StoreConfig config;
    config.root = root;
    config.text_encoding = "GBK";
    return config;
  }

  // bytes, kept for as long as the test runs: an upload only views its bytes, as a
  // page's upload views the request body.
  std::string_view Keep(std::string bytes) { return kept_.emplace_back(std::move(bytes)); }

  // The body of the server's file reply to target, or "" when it sent nothing.
  std::string SentFile(std::string_view target) {
    RawReply reply = Fetch(target);
    return reply.bytes.empty() ? "" : Split(reply.bytes).body;
  }

  StoreRoot store_;

 private:
  std::deque<std::string> kept_;
};

}  // namespace ludora::testing

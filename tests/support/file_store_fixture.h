// A file store in a temporary folder and the real server serving it, for the tests of
// the handlers that read the store. The store root is <tmp>/ftp unless a test names
// another folder below <tmp>, so the folder around it is "outside" for tests that try to
// climb out.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace ludora::testing {

// Bytes of every value, including NUL and a blank line, so a body cut or mangled
// anywhere shows; seed makes files of the same size differ.
inline std::string PatternBytes(size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  unsigned state = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(state >> 16);
  }
  if (size >= 8) bytes.replace(size / 2, 4, "\r\n\r\n");
  return bytes;
}

// Date lines of replies, for CheckedBody: the reply format has no blank after the comma
// ("Sat,18 May 2024 ..."); the file format, in which a worker's start date is sent, has
// one ("Sat, 18 May 2024 ...").
inline constexpr const char* kReplyDateLine = "\r\nDate: [A-Z][a-z][a-z],[0-9][0-9] ";
inline constexpr const char* kFileDateLine = "\r\nDate: [A-Z][a-z][a-z], [0-9][0-9] ";

class FileStoreTest : public ::testing::Test {
 protected:
  // root_below: the store root's path below the temporary folder.
  explicit FileStoreTest(const std::string& root_below = "ftp") : root_(dir_.File(root_below)) {
    std::filesystem::create_directories(root_);
    Config config = TestConfig(dir_.Path());
    config.store.root = root_;
    server_.emplace(config);
  }

  void SetUp() override { ASSERT_TRUE(server_->Started()); }

  // Writes a file at relative, a path below the store root, making its folders.
  std::string PutInStore(const std::string& relative, const std::string& content) {
    return PutAt(root_ + "/" + relative, content);
  }
  // Writes a file at relative, a path below the folder around the store root.
  std::string PutOutside(const std::string& relative, const std::string& content) {
    return PutAt(dir_.File(relative), content);
  }

  RawReply Fetch(std::string_view target) { return Get(server_->Port(), target, 5000); }

  // The body of the reply to target, after checking its header: a Date line that matches
  // date_pattern (a regular expression) and a Content-Length that counts the body's bytes.
  std::string CheckedBody(const std::string& target, const char* date_pattern) {
    SplitReply split = Split(Get(server_->Port(), target).bytes);
    EXPECT_THAT(split.header, ::testing::ContainsRegex(date_pattern)) << target;
    EXPECT_THAT(split.header, ::testing::HasSubstr("\r\nContent-Length: " +
                                                   std::to_string(split.body.size()) + "\r\n"))
        << target;
    return split.body;
  }

  const std::string& Root() const { return root_; }
  const TempDir& Dir() const { return dir_; }
  int Port() const { return server_->Port(); }

 private:
  static std::string PutAt(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::remove(path);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + path);
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
    return path;
  }

  TempDir dir_;
  std::string root_;
  std::optional<TestServer> server_;
};

}  // namespace ludora::testing

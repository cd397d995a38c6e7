// Writing into the file store: whole files only, never outside the root, folders made as
// needed, nothing left behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "data/store_root.h"
#include "data/store_writer.h"
#include "support/temp_dir.h"

namespace ludora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class StoreWriterTest : public ::testing::Test {
 protected:
  StoreWriterTest() : root_(dir_.File("ftp")) {
    fs::create_directories(root_);
    fs::create_directories(dir_.File("outside"));
    config_.root = root_;
    config_.text_encoding = "GBK";
  }

  // Every entry below the folder around the root, as paths relative to it.
  std::set<std::string> Everything() const {
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.Path())) {
      entries.insert(fs::relative(entry.path(), dir_.Path()).string());
    }
    return entries;
  }

  testing::TempDir dir_;
  std::string root_;
  StoreConfig config_;
};

TEST_F(StoreWriterTest, WritesWholeFilesMakingTheirFolders) {
  StoreRoot store(config_);
  const mode_t mask = umask(0);
  umask(mask);

  StoreWriteResult result = WriteStoreFile(store, "ZPVpicture/202405181/li/big/IMG_0001.jpg",
                                           std::string("\xFF\xD8\0\xFF\xD9", 5), StoreWriteMode::kReplace);
  ASSERT_TRUE(result.written) << result.error;
  EXPECT_EQ(testing::ReadFile(root_ + "/ZPVpicture/202405181/li/big/IMG_0001.jpg"),
            std::string("\xFF\xD8\0\xFF\xD9", 5));
  struct stat status {};
  ASSERT_EQ(stat((root_ + "/ZPVpicture/202405181/li/big").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755 & ~mask);
  ASSERT_EQ(stat((root_ + "/ZPVpicture/202405181/li/big/IMG_0001.jpg").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644 & ~mask);

  // Replaced in place of the old one; created only where nothing is.
  ASSERT_TRUE(WriteStoreFile(store, "ZPVpicture/202405181/li/big/IMG_0001.jpg", "new",
                             StoreWriteMode::kReplace).written);
  EXPECT_EQ(testing::ReadFile(root_ + "/ZPVpicture/202405181/li/big/IMG_0001.jpg"), "new");
  result = WriteStoreFile(store, "ZPVpicture/202405181/li/big/IMG_0001.jpg", "newer",
                          StoreWriteMode::kCreateOnly);
  EXPECT_FALSE(result.written);
  EXPECT_TRUE(result.already_there);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(testing::ReadFile(root_ + "/ZPVpicture/202405181/li/big/IMG_0001.jpg"), "new");
  ASSERT_TRUE(WriteStoreFile(store, "ZPVpicture/202405181/li/big/IMG_0002.jpg", "",
                             StoreWriteMode::kCreateOnly).written);

  // No temporary file is left behind, whatever happened.
  EXPECT_EQ(Everything(),
            (std::set<std::string>{"outside", "ftp", "ftp/ZPVpicture", "ftp/ZPVpicture/202405181",
                                   "ftp/ZPVpicture/202405181/li", "ftp/ZPVpicture/202405181/li/big",
                                   "ftp/ZPVpicture/202405181/li/big/IMG_0001.jpg",
                                   "ftp/ZPVpicture/202405181/li/big/IMG_0002.jpg"}));

  EXPECT_EQ(MakeStoreFolder(store, "ZPVpicture/202405181/wang"), "");
  EXPECT_TRUE(fs::is_directory(root_ + "/ZPVpicture/202405181/wang"));
  EXPECT_EQ(RemoveStoreFile(store, "ZPVpicture/202405181/li/big/IMG_0002.jpg"), "");
  EXPECT_EQ(RemoveStoreFile(store, "ZPVpicture/202405181/li/big/IMG_0002.jpg"), "");  // gone already
  EXPECT_FALSE(fs::exists(root_ + "/ZPVpicture/202405181/li/big/IMG_0002.jpg"));
  EXPECT_THAT(RemoveStoreFile(store, "ZPVpicture/202405181/wang"),  // a folder stays
              HasSubstr("cannot remove ZPVpicture/202405181/wang"));
  EXPECT_THAT(RemoveStoreFile(store, "ZPVpicture/../x"), HasSubstr("is no store path"));
}

TEST_F(StoreWriterTest, NothingIsWrittenOutsideTheRoot) {
  // Links that lead out of the store, at every place of a path: a folder, a folder above
  // a missing one, and the file itself (which is replaced as a link, never followed).
  fs::create_symlink(dir_.File("outside"), root_ + "/ZPVpicture");
  fs::create_directories(root_ + "/ZPVcertificate");
  fs::create_symlink("../../outside", root_ + "/ZPVcertificate/202405181");
  fs::create_directories(root_ + "/ZPVpublicity");
  fs::create_symlink(dir_.File("outside/secret.txt"), root_ + "/ZPVpublicity/linked.txt");
  StoreRoot store(config_);

  const std::string refused[] = {
      "../outside/x.txt", "ZPVpublicity/../../outside/x.txt", "/ZPVpublicity/x.txt",
      "ZPVpublicity//x.txt", "ZPVpublicity/./x.txt", "ZPVpublicity\\..\\..\\outside\\x.txt",
      "ZPVpublicity/", "", "ZPVpublicity/x\n.txt", std::string("ZPVpublicity/x\0.txt", 18),
      "ZPVpublicity/" + std::string(256, 'x'),
      "ZPVpicture/202405181/li/big/IMG_0001.jpg",  // through a link to outside
      "ZPVcertificate/202405181/202405181A.txt",   // through a relative link to outside
  };
  for (const std::string& path : refused) {
    StoreWriteResult result = WriteStoreFile(store, path, "x", StoreWriteMode::kReplace);
    EXPECT_FALSE(result.written) << path;
    EXPECT_NE(result.error, "") << path;
    EXPECT_EQ(MakeStoreFolder(store, path + "/sub").empty(), false) << path;
  }
  EXPECT_THAT(WriteStoreFile(store, "ZPVpicture/202405181/x.jpg", "x", StoreWriteMode::kReplace).error,
              HasSubstr("ZPVpicture leads out of the store"));
  EXPECT_TRUE(fs::is_empty(dir_.File("outside")));

  // A link that stays inside is followed like any folder.
  fs::create_directories(root_ + "/events/2024");
  fs::create_symlink("../events/2024", root_ + "/ZPVpublicity/current");
  EXPECT_TRUE(WriteStoreFile(store, "ZPVpublicity/current/a.txt", "in", StoreWriteMode::kReplace).written);
  EXPECT_EQ(testing::ReadFile(root_ + "/events/2024/a.txt"), "in");

  // The file's own name being a link: the link is replaced, what it names is untouched.
  ASSERT_TRUE(WriteStoreFile(store, "ZPVpublicity/linked.txt", "mine", StoreWriteMode::kReplace).written);
  EXPECT_FALSE(fs::is_symlink(root_ + "/ZPVpublicity/linked.txt"));
  EXPECT_EQ(testing::ReadFile(root_ + "/ZPVpublicity/linked.txt"), "mine");
  EXPECT_TRUE(fs::is_empty(dir_.File("outside")));
}

TEST_F(StoreWriterTest, RefusesWhatStandsInTheWay) {
  fs::create_directories(root_ + "/ZPVpublicity/a.txt");
  FILE* plain = std::fopen((root_ + "/ZPVpicture").c_str(), "w");
  ASSERT_NE(plain, nullptr);
  std::fclose(plain);
  StoreRoot store(config_);

  EXPECT_THAT(WriteStoreFile(store, "ZPVpicture/202405181/li/big/IMG_0001.jpg", "x",
                             StoreWriteMode::kReplace).error,
              HasSubstr("ZPVpicture is not a folder"));
  for (StoreWriteMode mode : {StoreWriteMode::kReplace, StoreWriteMode::kCreateOnly}) {
    StoreWriteResult result = WriteStoreFile(store, "ZPVpublicity/a.txt", "x", mode);
    EXPECT_FALSE(result.written);
    EXPECT_FALSE(result.already_there);
    EXPECT_THAT(result.error, HasSubstr("ZPVpublicity/a.txt is a folder"));
  }
  EXPECT_EQ(fs::directory_iterator(root_ + "/ZPVpublicity")->path().filename(), "a.txt");
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "/ZPVpublicity"), fs::directory_iterator()), 1);

  config_.root = dir_.File("missing");
  StoreRoot missing(config_);
  EXPECT_THAT(WriteStoreFile(missing, "ZPVpublicity/b.txt", "x", StoreWriteMode::kReplace).error,
              HasSubstr("cannot open the store root"));
}

// A reader that opens and reads the file over and over while it is replaced sees one
// whole version each time, never a mix or a short file.
TEST_F(StoreWriterTest, AReaderNeverSeesHalfAFile) {
  StoreRoot store(config_);
  const std::string path = "ZPVcertificate/202405181/202405181A.txt";
  const std::string versions[] = {std::string(3 << 20, 'a'), std::string(1 << 20, 'b') + "end"};
  ASSERT_TRUE(WriteStoreFile(store, path, versions[0], StoreWriteMode::kReplace).written);

  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      std::string seen = testing::ReadFile(root_ + "/" + path);
      if (seen != versions[0] && seen != versions[1]) ++torn;
      ++reads;
    }
  });
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(WriteStoreFile(store, path, versions[i % 2], StoreWriteMode::kReplace).written);
  }
  while (reads.load() < 20) std::this_thread::yield();
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
}

}  // namespace
}  // namespace ludora

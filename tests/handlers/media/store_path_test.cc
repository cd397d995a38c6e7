// Tests for mapping handler-built store paths below the store root, and for listing
// store folders.
#include "handlers/media/store_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "handlers/media/folder_scan.h"
#include "support/temp_dir.h"

namespace ludora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Builds a store root, "ftp", beside a folder "outside" in the same temporary folder. Two links
// sit inside the store: "escape" leads out of it and must be refused, while "alias" points to
// another store folder and must be followed.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest() : root_(store_.File("ftp")), outside_(store_.File("outside")) {
    fs::create_directories(root_ + "/ZPVpicture/2024050101/cam/small");
    fs::create_directories(outside_);
    store_.Write("ftp/1.jpg", "picture");
    store_.Write("outside/secret.txt", "secret");
    fs::create_directory_symlink(outside_, root_ + "/ZPVpicture/escape");
    fs::create_directory_symlink(root_ + "/ZPVpicture/2024050101", root_ + "/ZPVpicture/alias");
  }
  // Resolved paths come back with links followed, so the root is made canonical too; otherwise a
  // temporary folder reached through a link would make equal paths compare as different.
  std::string Inside(const std::string& relative) const {
    return fs::canonical(root_).string() + "/" + relative;
  }

  // Must stay declared before root_ and outside_, whose initialisers call it; members are built in
  // declaration order.
  TempDir store_;
  std::string root_;
  std::string outside_;
};

TEST_F(StoreTest, PathsStayBelowTheRoot) {
  struct Case {
    std::string store_path;
    std::string expected;  // "" when the path must be refused
  };
  // Both slashes separate, and leading or doubled ones collapse. The target need not exist: no
  // a.jpg is ever created here. A ".." is refused even where it would stay inside, as
  // "ZPVpicture\..\1.jpg" would. The last case passes its length, 10, so that the zero byte stays
  // in the string; without it the path would be plain "1.jpg", which resolves.
  const Case cases[] = {
      {"1.jpg", "1.jpg"},
      {"/1.jpg", "1.jpg"},
      {"\\1.jpg", "1.jpg"},
      {"ZPVpicture\\2024050101\\cam\\small\\a.jpg", "ZPVpicture/2024050101/cam/small/a.jpg"},
      {"ZPVpicture\\2024050101/cam\\\\big\\a.jpg", "ZPVpicture/2024050101/cam/big/a.jpg"},
      {"ZPVpicture\\.\\x.jpg", "ZPVpicture/x.jpg"},
      {"ZPVpicture\\alias\\cam", "ZPVpicture/2024050101/cam"},
      {"ZPVpicture\\..\\1.jpg", ""},
      {"ZPVpicture\\2024050101\\..\\..\\..\\outside\\secret.txt", ""},
      {"..", ""},
      {"ZPVpicture/../../outside/secret.txt", ""},
      {"ZPVpicture\\escape\\secret.txt", ""},
      {"ZPVpicture\\escape", ""},
      {std::string("1.jpg\0.txt", 10), ""},
  };
  for (const Case& c : cases) {
    std::optional<fs::path> path = ResolveStorePath(root_, c.store_path);
    if (c.expected.empty()) {
      // The message is evaluated only when the check fails, which is when path holds a value to
      // print.
      EXPECT_FALSE(path) << c.store_path << " gave " << path->string();
    } else {
      // ASSERT leaves the test here on failure, so the next line never dereferences an empty
      // optional.
      ASSERT_TRUE(path) << c.store_path;
      EXPECT_EQ(path->string(), Inside(c.expected)) << c.store_path;
    }
  }
}

TEST_F(StoreTest, MissingRootRefusesEverything) {
  EXPECT_FALSE(ResolveStorePath(store_.File("nowhere"), "1.jpg"));
}

TEST_F(StoreTest, ReadsTextInTheStoreEncoding) {
  store_.Write("ftp/gbk.txt", "\xC3\xFB\xB4\xCE\r\n~\r\n");  // 名次 in GBK
  EXPECT_EQ(ReadStoreText(root_, "gbk.txt", "GBK"), "\xE5\x90\x8D\xE6\xAC\xA1\r\n~\r\n");
  // None of the four GBK bytes forms valid UTF-8, so each becomes its own replacement character,
  // EF BF BD. The ASCII bytes, carriage returns included, pass through unchanged.
  EXPECT_EQ(ReadStoreText(root_, "gbk.txt", "UTF-8"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\r\n~\r\n");
  EXPECT_FALSE(ReadStoreText(root_, "missing.txt", "GBK"));
  EXPECT_FALSE(ReadStoreText(root_, "ZPVpicture", "GBK"));
  // The file exists behind the link, so the empty result comes from the refusal and not from a
  // missing file.
  EXPECT_FALSE(ReadStoreText(root_, "ZPVpicture\\escape\\secret.txt", "GBK"));
}

TEST_F(StoreTest, ScansFoldersSortedAndFiltered) {
  const std::string small = "ZPVpicture\\2024050101\\cam\\small";
  // The suffix matches without regard to case, so "a.JPG" is kept, while "c.jpeg" and "notes.txt"
  // drop out. "a.JPG" and "A.jpg" are two files only on a case-sensitive file system.
  for (const char* name : {"b.jpg", "a.JPG", "c.jpeg", ".jpg", "notes.txt", "A.jpg"}) {
    store_.Write("ftp/ZPVpicture/2024050101/cam/small/" + std::string(name), "x");
  }
  // A folder whose name ends in the suffix is listed too, so callers have to look at is_folder.
  fs::create_directory(root_ + "/ZPVpicture/2024050101/cam/small/sub.jpg");
  std::vector<std::string> names;
  for (const FolderEntry& entry : ScanStoreFolder(root_, small, ".jpg")) {
    names.push_back(entry.name + (entry.is_folder ? "/" : ""));
  }
  // Order goes by byte value: "." sorts before "A", and "A" before "a".
  EXPECT_EQ(names, (std::vector<std::string>{".jpg", "A.jpg", "a.JPG", "b.jpg", "sub.jpg/"}));
  // An empty suffix filters nothing: six files and one folder.
  EXPECT_EQ(ScanStoreFolder(root_, small, "").size(), 7u);
}

TEST_F(StoreTest, ScanGivesNothingForMissingFilesAndOutsideFolders) {
  EXPECT_TRUE(ScanStoreFolder(root_, "ZPVpicture\\nothing", "").empty());
  EXPECT_TRUE(ScanStoreFolder(root_, "1.jpg", "").empty());
  // Both this folder and the one above the root have entries, so an empty list shows that the scan
  // refused them.
  EXPECT_TRUE(ScanStoreFolder(root_, "ZPVpicture\\escape", "").empty());
  EXPECT_TRUE(ScanStoreFolder(root_, "..", "").empty());
}

TEST_F(StoreTest, GbkNamesAreListedInUtf8) {
  // One name is stored as raw GBK bytes and the other as UTF-8; the first must be converted and
  // the second left as it is. "cam" comes from the fixture.
  store_.Write("ftp/ZPVpicture/2024050101/\xD5\xC5\xC8\xFD", "");  // 张三 in GBK
  store_.Write("ftp/ZPVpicture/2024050101/\xE6\x9D\x8E\xE5\x9B\x9B", "");  // 李四 in UTF-8
  std::vector<std::string> names;
  for (const FolderEntry& entry : ScanStoreFolder(root_, "ZPVpicture/2024050101", "")) {
    names.push_back(entry.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"cam", "\xE5\xBC\xA0\xE4\xB8\x89",
                                             "\xE6\x9D\x8E\xE5\x9B\x9B"}));
}

TEST(EntryTitleTest, CutsAtTheLastDot) {
  const std::pair<std::string, std::string> cases[] = {
      {"IMG_0001.jpg", "IMG_0001"}, {"a.b.jpg", "a.b"}, {"x.y", "x"}, {"plain", "plain"},
      {".jpg", ""},                 {".", ""},          {"..", "."}, {"", ""}};
  // Only the last dot counts, so ".." loses one dot and keeps the other, and a name with no dot is
  // its own title. A name whose only dot comes first gives an empty title.
  for (const auto& [name, title] : cases) EXPECT_EQ(EntryTitle(name), title) << name;
}

}  // namespace
}  // namespace ludora

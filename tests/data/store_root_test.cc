// Opening handler-built store paths below the store root, and listing store folders.
#include "data/store_root.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "data/folder_scan.h"
#include "log/failure_log.h"
#include "base/unique_fd.h"
#include "support/temp_dir.h"

namespace ludora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Lays out a store root "ftp" beside a folder "outside", both in one temporary folder. A path that
// climbs out of the root therefore reaches a real file with known text, and an empty result shows
// a refusal and not merely a missing target.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest() : root_(store_.File("ftp")), outside_(store_.File("outside")) {
    fs::create_directories(root_ + "/ZPVpicture/2024050101/cam/small");
    fs::create_directories(outside_);
    store_.Write("ftp/1.jpg", "picture");
    store_.Write("outside/secret.txt", "secret");
    store_.Write("ftp/ZPVpicture/2024050101/cam/small/a.jpg", "small a");
    store_.Write("ftp/ZPVpicture/x.jpg", "x");
    // Three kinds of link are needed: "escape" is absolute and leads outside, "alias" is relative
    // and stays inside, and "absolute" names a folder inside by its full path.
    fs::create_directory_symlink(outside_, root_ + "/ZPVpicture/escape");
    fs::create_directory_symlink("2024050101", root_ + "/ZPVpicture/alias");
    fs::create_directory_symlink(root_ + "/ZPVpicture/2024050101", root_ + "/ZPVpicture/absolute");
  }
  StoreConfig Config(const std::string& root, const std::string& encoding = "GBK") const {
    StoreConfig config;
    config.root = root;
    config.text_encoding = encoding;
    return config;
  }
  // The contents of the file a store path opens; "" when it is refused.
  static std::string Contents(const StoreRoot& store, std::string_view store_path) {
    UniqueFd file = store.OpenFile(store_path);
    if (!file) return "";
    // 256 bytes hold any file these tests read. A failed read returns -1 and counts as no bytes,
    // so a path that opens as a folder also ends up as "".
    std::string text(256, '\0');
    ssize_t got = read(file.Get(), text.data(), text.size());
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
  }

  // The constructor builds root_ and outside_ from store_, so store_ must stay declared before
  // them: members are initialised in the order of their declaration.
  TempDir store_;
  std::string root_;
  std::string outside_;
};

TEST_F(StoreTest, PathsStayBelowTheRoot) {
  struct Case {
    // A std::string, because one case holds a NUL byte. Its length of 10 is given outright (5 for
    // "1.jpg", 1 for the NUL, 4 for ".txt"); without it the text would end at the NUL and name the
    // existing 1.jpg.
    std::string store_path;
    std::string contents;  // "" when the path must be refused
  };
  // Both slashes separate segments, also mixed, doubled or leading, and a "." segment is skipped.
  // A ".." is refused even where it would stay inside: "ZPVpicture\..\1.jpg" would otherwise name
  // the readable 1.jpg.
  const Case cases[] = {
      {"1.jpg", "picture"},
      {"/1.jpg", "picture"},
      {"\\1.jpg", "picture"},
      {"ZPVpicture\\2024050101\\cam\\small\\a.jpg", "small a"},
      {"ZPVpicture\\2024050101/cam\\\\small\\a.jpg", "small a"},
      {"ZPVpicture\\.\\x.jpg", "x"},
      {"ZPVpicture\\alias\\cam\\small\\a.jpg", "small a"},
      // An absolute link is refused even when it points inside: the lookup never
      // starts again from the file system's root.
      {"ZPVpicture\\absolute\\cam\\small\\a.jpg", ""},
      {"ZPVpicture\\..\\1.jpg", ""},
      {"ZPVpicture\\2024050101\\..\\..\\..\\outside\\secret.txt", ""},
      {"..", ""},
      {"ZPVpicture/../../outside/secret.txt", ""},
      {"ZPVpicture\\escape\\secret.txt", ""},
      {"ZPVpicture", ""},
      {"", ""},
      {std::string("1.jpg\0.txt", 10), ""},
  };
  const StoreRoot store(Config(root_));
  for (const Case& c : cases) EXPECT_EQ(Contents(store, c.store_path), c.contents) << c.store_path;
}

class CapturingSink : public FailureSink {
 public:
  void LogFailure(std::string_view, std::string_view, std::string_view message) override {
    // The message is a view into the caller's text, so a copy is kept for the checks that come
    // after the call.
    messages.push_back(std::string(message));
  }
  std::vector<std::string> messages;
};

// A path refused before any open (a ".." segment, a NUL byte, no store at all) is a
// missing file, not a file error, whatever errno the thread last left: a worker's last
// non-blocking send leaves EAGAIN there.
TEST_F(StoreTest, RefusedPathsAreNoFileErrorsWhateverErrnoHeld) {
  // Declared before the guard that holds its address, and so destroyed after it.
  CapturingSink sink;
  const ScopedFailureSink installed(&sink);
  const StoreRoot store(Config(root_));
  const StoreRoot no_store(Config(store_.File("missing")));
  const struct {
    const StoreRoot* store;
    std::string store_path;
  } cases[] = {
      {&store, "ZPVpicture\\..\\1.jpg"},
      {&store, "../outside/secret.txt"},
      {&store, std::string("1.jpg\0.txt", 10)},
      {&store, "ZPVpicture/escape/secret.txt"},
      {&no_store, "1.jpg"},
  };
  for (const auto& c : cases) {
    for (const int stale : {EAGAIN, EACCES, EIO}) {
      errno = stale;
      EXPECT_FALSE(c.store->OpenFile(c.store_path)) << c.store_path;
      // Set again because the OpenFile call above may have changed errno, and ReadText has to
      // start from the same stale value.
      errno = stale;
      EXPECT_FALSE(c.store->ReadText(c.store_path)) << c.store_path;
    }
  }
  // The streamed part is evaluated only when the check fails, so front() is never called on an
  // empty vector.
  EXPECT_TRUE(sink.messages.empty()) << sink.messages.front();
}

TEST_F(StoreTest, MissingRootRefusesEverythingUntilItAppears) {
  const std::string later = store_.File("later");
  // The same store object is used before and after the folder is made, so the last check passes
  // only if a root missing at construction is looked for again on a later open.
  const StoreRoot store(Config(later));
  EXPECT_FALSE(store.Available());
  EXPECT_EQ(Contents(store, "1.jpg"), "");
  fs::create_directories(later);
  store_.Write("later/1.jpg", "late");
  EXPECT_EQ(Contents(store, "1.jpg"), "late");
}

// The root descriptor is taken at the start: a store folder swapped for a link to the
// outside afterwards still leads nowhere outside.
TEST_F(StoreTest, FolderSwappedForALinkLeadsNowhereOutside) {
  const StoreRoot store(Config(root_));
  fs::create_directories(root_ + "/ZPVcertificate/ev");
  store_.Write("ftp/ZPVcertificate/ev/saicheng.doc", "inside");
  // Reading the real folder first shows that the path works, so the empty result at the end comes
  // from the swap alone.
  EXPECT_EQ(Contents(store, "ZPVcertificate/ev/saicheng.doc"), "inside");
  store_.Write("outside/saicheng.doc", "outside");
  // The folder has to go first, since a link cannot be created under a name that is still taken.
  fs::remove_all(root_ + "/ZPVcertificate/ev");
  fs::create_directory_symlink(outside_, root_ + "/ZPVcertificate/ev");
  EXPECT_EQ(Contents(store, "ZPVcertificate/ev/saicheng.doc"), "");
}

TEST_F(StoreTest, ReadsTextInTheStoreEncoding) {
  store_.Write("ftp/gbk.txt", "\xC3\xFB\xB4\xCE\r\n~\r\n");  // 名次 in GBK
  const StoreRoot gbk(Config(root_, "GBK"));
  const StoreRoot utf8(Config(root_, "UTF-8"));
  // Each GBK character of two bytes becomes three bytes of UTF-8, while the line ends and the "~"
  // pass unchanged. Read as UTF-8, none of the four bytes forms a valid sequence, so each turns
  // into its own U+FFFD and the text is still returned.
  EXPECT_EQ(gbk.ReadText("gbk.txt"), "\xE5\x90\x8D\xE6\xAC\xA1\r\n~\r\n");
  EXPECT_EQ(utf8.ReadText("gbk.txt"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\r\n~\r\n");
  EXPECT_FALSE(gbk.ReadText("missing.txt"));
  EXPECT_FALSE(gbk.ReadText("ZPVpicture"));
  EXPECT_FALSE(gbk.ReadText("ZPVpicture\\escape\\secret.txt"));
}

TEST_F(StoreTest, ScansFoldersSortedAndFiltered) {
  const std::string small = "ZPVpicture\\2024050101\\cam\\small";
  // The fixture already holds a.jpg in this folder, so with these six files and the folder below
  // there are eight entries. Three names differ only in case, which needs a file system that tells
  // them apart.
  for (const char* name : {"b.jpg", "a.JPG", "c.jpeg", ".jpg", "notes.txt", "A.jpg"}) {
    store_.Write("ftp/ZPVpicture/2024050101/cam/small/" + std::string(name), "x");
  }
  fs::create_directory(root_ + "/ZPVpicture/2024050101/cam/small/sub.jpg");
  const StoreRoot store(Config(root_));
  std::vector<std::string> names;
  for (const FolderEntry& entry : ScanStoreFolder(store, small, ".jpg")) {
    // The slash marks folders, so the one comparison below checks names, order and kind together.
    names.push_back(entry.name + (entry.is_folder ? "/" : ""));
  }
  // The ending matches in any case, but ".jpeg" is not ".jpg", and a folder with the ending is
  // listed too. The order is by byte value: "." comes before "A", "A" before "a", and "a.JPG"
  // before "a.jpg" because "J" sorts before "j".
  EXPECT_EQ(names,
            (std::vector<std::string>{".jpg", "A.jpg", "a.JPG", "a.jpg", "b.jpg", "sub.jpg/"}));
  // An empty ending filters nothing, so c.jpeg and notes.txt are counted as well.
  EXPECT_EQ(ScanStoreFolder(store, small, "").size(), 8u);
}

TEST_F(StoreTest, ScanGivesNothingForMissingFilesAndOutsideFolders) {
  const StoreRoot store(Config(root_));
  EXPECT_TRUE(ScanStoreFolder(store, "ZPVpicture\\nothing", "").empty());
  EXPECT_TRUE(ScanStoreFolder(store, "1.jpg", "").empty());
  // The link's target and the folder above the root both have entries, so an empty list here means
  // the folder was refused.
  EXPECT_TRUE(ScanStoreFolder(store, "ZPVpicture\\escape", "").empty());
  EXPECT_TRUE(ScanStoreFolder(store, "..", "").empty());
}

// The first name is not valid UTF-8 and is converted from the store's GBK. The second is valid
// UTF-8 already and must come back byte for byte, not decoded a second time as GBK.
TEST_F(StoreTest, GbkNamesAreListedInUtf8) {
  store_.Write("ftp/ZPVpicture/2024050101/\xD5\xC5\xC8\xFD", "");  // 张三 in GBK
  store_.Write("ftp/ZPVpicture/2024050101/\xE6\x9D\x8E\xE5\x9B\x9B", "");  // 李四 in UTF-8
  const StoreRoot store(Config(root_));
  std::vector<std::string> names;
  for (const FolderEntry& entry : ScanStoreFolder(store, "ZPVpicture/2024050101", "")) {
    names.push_back(entry.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"cam", "\xE5\xBC\xA0\xE4\xB8\x89",
                                             "\xE6\x9D\x8E\xE5\x9B\x9B"}));
}

// A name without a dot is its own title, and a dot in first place leaves an empty one. In ".." the
// last dot is at index 1, so "." remains.
TEST(EntryTitleTest, CutsAtTheLastDot) {
  const std::pair<std::string, std::string> cases[] = {
      {"IMG_0001.jpg", "IMG_0001"}, {"a.b.jpg", "a.b"}, {"x.y", "x"}, {"plain", "plain"},
      {".jpg", ""},                 {".", ""},          {"..", "."}, {"", ""}};
  for (const auto& [name, title] : cases) EXPECT_EQ(EntryTitle(name), title) << name;
}

}  // namespace
}  // namespace ludora

// Publishing photos: batches written in both sizes under names the console makes, then
// listed, paged and sent by the real server's photo words.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "console/photo_publish.h"
#include "support/store_publish_fixture.h"
#include "support/test_jpeg.h"
#include "support/test_paths.h"

namespace ludora {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::json;

// Tests build a PhotoBatch with Batch, publish it, and follow the path a client takes: the
// photographers of an event, a page of picture titles, then the bytes of one picture. Batch and
// the request helpers all fix date 20240518 and number 1, so files a test puts in place by hand
// must go under ZPVpicture/202405181 to be seen. Checks on the disk cover what replies do not
// show, such as a folder left behind by a refused batch.
class PhotoPublishTest : public testing::StorePublishTest {
 protected:
  // The label carries the photo's place in the batch, counted from DSC_100.JPG, so a message about
  // DSC_101.JPG means the second photo.
  static PhotoBatch Batch(const std::string& photographer, const std::vector<std::string>* jpegs) {
    PhotoBatch batch;
    batch.date = "20240518";
    batch.numnum = "1";
    batch.photographer = photographer;
    for (size_t i = 0; i < jpegs->size(); ++i) {
      batch.photos.push_back({(*jpegs)[i], "DSC_" + std::to_string(100 + i) + ".JPG"});
    }
    return batch;
  }

  // Values keep the order of the reply, which lets callers check the sorting with ElementsAre. An
  // entry without the member throws and fails the test.
  std::vector<std::string> Listed(const std::string& target, const char* member) {
    std::vector<std::string> values;
    const Json reply = Json::parse(CheckedBody(target, testing::kReplyDateLine));
    for (const Json& item : reply.at("pn")) {
      values.push_back(item.at(member));
    }
    return values;
  }

  std::vector<std::string> Photographers() {
    return Listed("/protocolcameraman&date=20240518&numnum=1", "name");
  }

  // Pages count from 0 and hold nine titles, so page 1 starts with the tenth picture.
  std::vector<std::string> Pictures(const std::string& photographer, int page = 0) {
    return Listed("/protocol9picname&date=20240518&numnum=1&name9pic=" + photographer +
                      "&pagenumber=" + std::to_string(page),
                  "filename");
  }

  // The size goes into both the word and the last key: "big" with wang and IMG_0001 asks for
  // "/?protocoldownloadpicbig=&date=20240518&numnum=1&name9pic=wang&bigpic=IMG_0001". A removed
  // picture comes back as an empty string.
  std::string Picture(const char* size, const std::string& photographer, const std::string& title) {
    const std::string key = std::string(size) == "big" ? "bigpic=" : "smallpic=";
    return SentFile(std::string("/?protocoldownloadpic") + size + "=&date=20240518&numnum=1&name9pic=" +
                    photographer + "&" + key + title);
  }
};

TEST_F(PhotoPublishTest, ABatchIsListedPagedAndSentInBothSizes) {
  const std::vector<std::string> jpegs = {testing::TestJpeg(3000, 2000), testing::TestJpeg(320, 240),
                                          testing::TestJpeg(1200, 800, 6)};
  PhotosPublished published = PublishPhotos(store_, Batch("wang", &jpegs));
  ASSERT_TRUE(published.ok()) << published.error;
  ASSERT_EQ(published.published.size(), 3u);
  EXPECT_EQ(published.published[0].title, "IMG_0001");
  EXPECT_EQ(published.published[2].title, "IMG_0003");
  EXPECT_EQ(published.published[2].label, "DSC_102.JPG");

  EXPECT_THAT(Photographers(), ElementsAre("wang"));
  EXPECT_THAT(Pictures("wang"), ElementsAre("IMG_0001", "IMG_0002", "IMG_0003"));
  // Each side is a fifth of the original: 3000x2000 gives 600x400 and 320x240 gives 64x48. The
  // third is stored as 1200x800 with orientation 6, a quarter turn, so it counts as 800x1200 and
  // gives 160x240.
  const struct {
    int width, height;
  } small_sizes[] = {{600, 400}, {64, 48}, {160, 240}};  // the third was taken upright
  for (size_t i = 0; i < jpegs.size(); ++i) {
    const std::string& title = published.published[i].title;
    EXPECT_EQ(Picture("big", "wang", title), jpegs[i]) << title;  // the full picture as uploaded
    const testing::DecodedJpeg small = testing::DecodeTestJpeg(Picture("small", "wang", title));
    ASSERT_TRUE(small.ok) << title;
    EXPECT_EQ(small.width, small_sizes[i].width) << title;
    EXPECT_EQ(small.height, small_sizes[i].height) << title;
    EXPECT_EQ(published.published[i].small.width, small_sizes[i].width) << title;
  }

  // A second batch goes on after the first; ten pictures make two pages.
  const std::vector<std::string> more(7, testing::TestJpeg(100, 80));
  // Three photos are there already, so these seven become IMG_0004 to IMG_0010 and the last one
  // falls on the second page.
  ASSERT_TRUE(PublishPhotos(store_, Batch("wang", &more)).ok());
  EXPECT_EQ(Pictures("wang", 0).size(), 9u);
  EXPECT_THAT(Pictures("wang", 1), ElementsAre("IMG_0010"));

  // Both sizes must go. Nine pictures are left, which exactly fill page 0 and empty page 1.
  EXPECT_EQ(RemovePhoto(store_, "20240518", "1", "wang", "IMG_0002"), "");
  EXPECT_EQ(Picture("small", "wang", "IMG_0002"), "");
  EXPECT_EQ(Picture("big", "wang", "IMG_0002"), "");
  EXPECT_EQ(Pictures("wang", 0).size(), 9u);
  EXPECT_THAT(Pictures("wang", 1), ElementsAre());
  EXPECT_THAT(RemovePhoto(store_, "20240518", "1", "wang", "../IMG_0003"), HasSubstr("no such photo"));
}

TEST_F(PhotoPublishTest, NamesGoOnFromTheHighestInTheFolder) {
  // The event folder must exist before the copy, since fs::copy creates the target folder but not
  // its missing parents.
  fs::create_directories(Root() + "/ZPVpicture/202405181");
  fs::copy(testing::SourceDir() + "/demo/ftp/ZPVpicture/202405121/photog001",
           Root() + "/ZPVpicture/202405181/photog001", fs::copy_options::recursive);
  // The highest number counts even where only the small picture exists, so the batch starts at 34.
  // The notes.jpg beside it has no number and must not disturb the count.
  PutInStore("ZPVpicture/202405181/photog001/small/IMG_0033.jpg", "");  // a small one alone
  PutInStore("ZPVpicture/202405181/photog001/big/notes.jpg", "");
  const std::vector<std::string> jpegs(2, testing::TestJpeg(320, 240));
  PhotosPublished published = PublishPhotos(store_, Batch("photog001", &jpegs));
  ASSERT_TRUE(published.ok()) << published.error;
  EXPECT_EQ(published.published[0].title, "IMG_0034");
  EXPECT_EQ(published.published[1].title, "IMG_0035");
  // Page 2 skips 18 titles and shows five, which makes 23 in all: the copied 20, IMG_0033 and the
  // two new ones. The gap from 21 to 32 is not filled.
  EXPECT_THAT(Pictures("photog001", 2), ElementsAre("IMG_0019", "IMG_0020", "IMG_0033", "IMG_0034", "IMG_0035"));

  const std::vector<PhotoEventListing> folders = ListPhotoFolders(store_);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].event, "202405181");
  EXPECT_EQ(folders[0].date, "20240518");
  EXPECT_EQ(folders[0].numnum, "1");
  ASSERT_EQ(folders[0].photographers.size(), 1u);
  EXPECT_EQ(folders[0].photographers[0].name, "photog001");
  EXPECT_EQ(folders[0].photographers[0].pictures, 23u);
}

TEST_F(PhotoPublishTest, ABatchWithOneBadPhotoPublishesNone) {
  const std::string good = testing::TestJpeg(320, 240);
  const std::vector<std::string> jpegs = {good, good.substr(0, good.size() - 100), "not a picture",
                                          testing::TestJpeg(64, 64)};
  PhotosPublished published = PublishPhotos(store_, Batch("wang", &jpegs));
  EXPECT_FALSE(published.ok());
  EXPECT_THAT(published.error, HasSubstr("2 of 4 photos are refused"));
  // ElementsAre wants exactly these two in upload order, so checking has to go on after the first
  // bad photo and name each one.
  EXPECT_THAT(published.refused, ElementsAre(HasSubstr("DSC_101.JPG: the picture is damaged or cut off"),
                                             HasSubstr("DSC_102.JPG: not a JPEG picture")));
  EXPECT_TRUE(published.published.empty());
  EXPECT_FALSE(fs::exists(Root() + "/ZPVpicture"));

  const struct {
    const char* name;
    std::string date, numnum, photographer;
    const char* error;
  } refused[] = {
      {"a path for a photographer", "20240518", "1", "../../x", "the photographer's folder"},
      {"a Chinese photographer", "20240518", "1", "张三", "ASCII letters"},
      {"no photographer", "20240518", "1", "", "the photographer's folder"},
      {"a month 13", "20241318", "1", "wang", "YYYYMMDD"},
      {"a long number", "20240518", "12345", "wang", "1 to 4 digits"},
  };
  // The photo itself is good, so a refusal below can only come from the date, the number or the
  // photographer.
  const std::vector<std::string> one = {good};
  for (const auto& c : refused) {
    PhotoBatch batch = Batch(c.photographer, &one);
    batch.date = c.date;
    batch.numnum = c.numnum;
    PhotosPublished result = PublishPhotos(store_, batch);
    EXPECT_FALSE(result.ok()) << c.name;
    EXPECT_THAT(result.error, HasSubstr(c.error)) << c.name;
  }
  EXPECT_FALSE(fs::exists(Root() + "/ZPVpicture"));
  EXPECT_FALSE(fs::exists(Dir().File("x")));
}

// A failing write takes back what the batch wrote: here the small pictures' folder is a
// file, so the first photo's full picture is written and then removed again.
TEST_F(PhotoPublishTest, AFailedWriteLeavesNoPhotoOfTheBatch) {
  PutInStore("ZPVpicture/202405181/wang/small", "in the way");
  const std::vector<std::string> jpegs(3, testing::TestJpeg(320, 240));
  PhotosPublished published = PublishPhotos(store_, Batch("wang", &jpegs));
  EXPECT_FALSE(published.ok());
  EXPECT_THAT(published.error, HasSubstr("small is not a folder"));
  EXPECT_TRUE(published.published.empty());
  // is_empty throws on a path that does not exist, so this also requires the big folder to be
  // there still.
  EXPECT_TRUE(fs::is_empty(Root() + "/ZPVpicture/202405181/wang/big"));
}

// Two batches into one folder at once take different names, each photo in both sizes.
TEST_F(PhotoPublishTest, BatchesAtOnceTakeDifferentNames) {
  const std::vector<std::string> jpegs(6, testing::TestJpeg(320, 240));
  std::vector<PhotosPublished> results(3);
  std::vector<std::thread> threads;
  for (PhotosPublished& result : results) {
    // Each thread writes its own element of results, which was sized beforehand and does not move;
    // jpegs is only read. The results may be looked at only after the joins.
    threads.emplace_back([&] { result = PublishPhotos(store_, Batch("wang", &jpegs)); });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> titles;
  for (const PhotosPublished& result : results) {
    ASSERT_TRUE(result.ok()) << result.error;
    for (const PublishedPhoto& photo : result.published) titles.insert(photo.title);
  }
  // Three batches of six give 18 titles. The set drops repeats, so a name taken twice would make
  // the count smaller.
  EXPECT_EQ(titles.size(), 18u);
  for (const std::string& title : titles) {
    EXPECT_TRUE(fs::exists(Root() + "/ZPVpicture/202405181/wang/big/" + title + ".jpg")) << title;
    EXPECT_TRUE(fs::exists(Root() + "/ZPVpicture/202405181/wang/small/" + title + ".jpg")) << title;
  }
  // Counting every entry also catches leftovers, such as a temporary file, that the checks by
  // title would miss.
  EXPECT_EQ(std::distance(fs::directory_iterator(Root() + "/ZPVpicture/202405181/wang/small"),
                          fs::directory_iterator()), 18);
}

}  // namespace
}  // namespace ludora

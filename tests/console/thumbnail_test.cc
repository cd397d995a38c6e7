// Small pictures of uploaded photos, decoded back: their size, which way up they are, and
// what is refused as no whole JPEG.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <string>
#include <vector>

#include "console/thumbnail.h"
#include "support/temp_dir.h"
#include "support/test_jpeg.h"
#include "support/test_paths.h"

namespace ludora {
namespace {

using ::testing::HasSubstr;
using testing::Corner;

TEST(SmallPictureSizeTest, AFifthOfEachSideUpTo640) {
  const struct {
    PictureSize photo, small;
  } cases[] = {
      {{320, 240}, {64, 48}},      // the store's own pairs
      {{3200, 2400}, {640, 480}},  // exactly at the bound
      {{3201, 2401}, {640, 480}},
      {{6000, 4000}, {640, 427}},  // a camera's photo
      {{4000, 6000}, {427, 640}},  // held upright
      {{1000, 10}, {200, 2}},
      {{12000, 10}, {640, 1}},
      {{3, 2}, {1, 1}},            // never below one pixel
      {{7, 8}, {1, 2}},
  };
  for (const auto& c : cases) {
    const PictureSize got = SmallPictureSize(c.photo);
    EXPECT_EQ(got.width, c.small.width) << c.photo.width << "x" << c.photo.height;
    EXPECT_EQ(got.height, c.small.height) << c.photo.width << "x" << c.photo.height;
  }
}

TEST(SmallPictureTest, DecodesBackAtItsSize) {
  // Sizes whose scale lands on one of the decoder's own (1/4 of 320 is 80, then down to
  // 64), between them, below 1/8, and a photo too small to scale by DCT at all.
  const PictureSize photos[] = {{320, 240}, {1000, 750}, {6000, 4000}, {2400, 3600}, {37, 23}, {8, 8}};
  for (const PictureSize& photo : photos) {
    const std::string jpeg = testing::TestJpeg(photo.width, photo.height);
    ASSERT_FALSE(jpeg.empty());
    SmallPicture small = MakeSmallPicture(jpeg);
    ASSERT_TRUE(small.ok()) << small.error;
    const PictureSize expected = SmallPictureSize(photo);
    EXPECT_EQ(small.photo.width, photo.width);
    EXPECT_EQ(small.photo.height, photo.height);
    EXPECT_EQ(small.size.width, expected.width);
    EXPECT_EQ(small.size.height, expected.height);
    testing::DecodedJpeg decoded = testing::DecodeTestJpeg(small.jpeg);
    ASSERT_TRUE(decoded.ok) << photo.width << "x" << photo.height;
    EXPECT_EQ(decoded.width, expected.width) << photo.width << "x" << photo.height;
    EXPECT_EQ(decoded.height, expected.height) << photo.width << "x" << photo.height;
    if (expected.width >= 8 && expected.height >= 8) {
      EXPECT_EQ(decoded.corners, (std::array{Corner::kRed, Corner::kGreen, Corner::kBlue, Corner::kWhite}))
          << photo.width << "x" << photo.height;
    }
  }
}

TEST(SmallPictureTest, TheDemoStoresPhotosGiveItsOwnSmallSize) {
  const std::string folder = testing::SourceDir() + "/demo/ftp/ZPVpicture/202405121/photog001/";
  SmallPicture small = MakeSmallPicture(testing::ReadFile(folder + "big/IMG_0001.jpg"));
  ASSERT_TRUE(small.ok()) << small.error;
  const testing::DecodedJpeg ours = testing::DecodeTestJpeg(small.jpeg);
  const testing::DecodedJpeg demo = testing::DecodeTestJpeg(testing::ReadFile(folder + "small/IMG_0001.jpg"));
  ASSERT_TRUE(ours.ok && demo.ok);
  EXPECT_EQ(ours.width, demo.width);
  EXPECT_EQ(ours.height, demo.height);
}

// A camera held otherwise says so in EXIF; the small picture, which has no EXIF, is
// turned upright, its corners where the turned photo has them.
TEST(SmallPictureTest, IsTurnedUprightAsTheCameraSays) {
  using C = Corner;
  const struct {
    int orientation;
    bool swapped;
    std::array<Corner, 4> corners;  // clockwise from the top left
  } cases[] = {
      {1, false, {C::kRed, C::kGreen, C::kBlue, C::kWhite}},
      {2, false, {C::kGreen, C::kRed, C::kWhite, C::kBlue}},
      {3, false, {C::kBlue, C::kWhite, C::kRed, C::kGreen}},
      {4, false, {C::kWhite, C::kBlue, C::kGreen, C::kRed}},
      {5, true, {C::kRed, C::kWhite, C::kBlue, C::kGreen}},
      {6, true, {C::kWhite, C::kRed, C::kGreen, C::kBlue}},
      {7, true, {C::kBlue, C::kGreen, C::kRed, C::kWhite}},
      {8, true, {C::kGreen, C::kBlue, C::kWhite, C::kRed}},
  };
  for (const auto& c : cases) {
    const std::string jpeg = testing::TestJpeg(600, 400, c.orientation);
    EXPECT_EQ(JpegOrientation(jpeg), c.orientation);
    EXPECT_EQ(CheckJpeg(jpeg).orientation, c.orientation);
    SmallPicture small = MakeSmallPicture(jpeg);
    ASSERT_TRUE(small.ok()) << small.error;
    const testing::DecodedJpeg decoded = testing::DecodeTestJpeg(small.jpeg);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.width, c.swapped ? 80 : 120) << c.orientation;
    EXPECT_EQ(decoded.height, c.swapped ? 120 : 80) << c.orientation;
    EXPECT_EQ(decoded.corners, c.corners) << c.orientation;
  }
}

// A copy of jpeg whose frame header says width x height.
std::string WithFrameSize(std::string jpeg, int width, int height) {
  const size_t frame = jpeg.find("\xFF\xC0");
  if (frame == std::string::npos) return "";
  jpeg[frame + 5] = static_cast<char>(height >> 8);
  jpeg[frame + 6] = static_cast<char>(height & 0xFF);
  jpeg[frame + 7] = static_cast<char>(width >> 8);
  jpeg[frame + 8] = static_cast<char>(width & 0xFF);
  return jpeg;
}

std::string CmykJpeg() {
  std::vector<unsigned char> cmyk(64 * 64 * 4, 100);
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(handle, cmyk.data(), 64, 0, 64, TJPF_CMYK, &out, &size, TJSAMP_444, 90, 0);
  tjDestroy(handle);
  std::string jpeg(reinterpret_cast<const char*>(out), size);
  tjFree(out);
  return jpeg;
}

TEST(SmallPictureTest, RefusesWhatIsNoWholeJpeg) {
  const std::string jpeg = testing::TestJpeg(640, 480);
  std::string garbled = jpeg;
  for (size_t i = garbled.size() / 3; i < garbled.size() - 2; i += 7) garbled[i] = '\xFF';
  const struct {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"empty", "", "not a JPEG"},
      {"text", "IMG_0001.jpg", "not a JPEG"},
      {"a PNG", "\x89PNG\r\n\x1a\n" + std::string(100, '\0'), "not a JPEG"},
      {"a JPEG start and garbage", "\xFF\xD8\xFF" + std::string(500, 'x'), "not a JPEG"},
      {"cut off in its middle", jpeg.substr(0, jpeg.size() / 2), "damaged or cut off"},
      {"cut off before its end marker", jpeg.substr(0, jpeg.size() - 2), "damaged or cut off"},
      {"garbled data", garbled, "damaged or cut off"},
      {"too many pixels", WithFrameSize(jpeg, 20000, 20000), "too large"},
      {"CMYK", CmykJpeg(), "CMYK"},
  };
  for (const auto& c : cases) {
    SmallPicture small = MakeSmallPicture(c.bytes);
    EXPECT_FALSE(small.ok()) << c.name;
    EXPECT_THAT(small.error, HasSubstr(c.error)) << c.name;
    EXPECT_TRUE(small.jpeg.empty()) << c.name;
    JpegCheck check = CheckJpeg(c.bytes);
    EXPECT_FALSE(check.ok()) << c.name;
    EXPECT_THAT(check.error, HasSubstr(c.error)) << c.name;
  }
  JpegCheck whole = CheckJpeg(jpeg);
  EXPECT_TRUE(whole.ok()) << whole.error;
  EXPECT_EQ(whole.size.width, 640);
  EXPECT_EQ(whole.size.height, 480);
}

}  // namespace
}  // namespace ludora

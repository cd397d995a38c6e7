// JPEG pictures from uploads, through libturbojpeg: checked to be whole pictures (the
// store holds JPEG only, and a cut-off upload must not be published), and made into the
// small pictures that the photo listings page through.
//
// A small picture is decoded with the JPEG decoder's own scaling (DCT scaling, n/8) to
// the nearest scale at or above its size, scaled down from there by averaging, turned
// upright as the camera's EXIF orientation says (it carries no EXIF of its own), and
// compressed anew.
//
// Plain functions: thread-safe (each call has its own libturbojpeg instances).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ludora {

struct PictureSize {
  int width = 0;
  int height = 0;
};

// Pictures beyond this many pixels are refused: decoding a progressive one keeps all of
// its coefficients in memory (some 3 bytes a pixel).
inline constexpr long long kMaxPicturePixels = 100'000'000;

// The size of the small picture of a photo of photo's size (as stored, before any turn):
// a fifth of each side, as the store's small pictures are (64 x 48 of 320 x 240), but
// the longer side at most kSmallPictureLongestSide, and no side below 1.
inline constexpr int kSmallPictureDivisor = 5;
inline constexpr int kSmallPictureLongestSide = 640;
PictureSize SmallPictureSize(PictureSize photo);

// The JPEG quality small pictures are compressed with.
inline constexpr int kSmallPictureQuality = 80;

struct JpegCheck {
  std::string error;  // "" for a whole JPEG picture; else what is wrong with it
  PictureSize size;   // as stored
  int orientation = 1;  // EXIF orientation 1 to 8 (1 when it says none)

  bool ok() const { return error.empty(); }
};

// Decodes jpeg whole (at the smallest scale, which still reads every byte of it) and
// refuses what is not a JPEG, a cut-off or damaged one (libjpeg's warnings included),
// one in CMYK, and one beyond kMaxPicturePixels.
JpegCheck CheckJpeg(std::string_view jpeg);

struct SmallPicture {
  std::string error;   // "" when made; else what is wrong with the photo
  std::string jpeg;    // the small picture
  PictureSize photo;   // the photo's size, as stored
  PictureSize size;    // the small picture's size, upright

  bool ok() const { return error.empty(); }
};

// The small picture of the photo jpeg, refusing what CheckJpeg refuses.
SmallPicture MakeSmallPicture(std::string_view jpeg);

// The EXIF orientation (1 to 8) in jpeg's APP1 segment, 1 when there is none or it is
// unreadable.
int JpegOrientation(std::string_view jpeg);

}  // namespace ludora

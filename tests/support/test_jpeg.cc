// Making and reading back test pictures.
#include "support/test_jpeg.h"

#include <turbojpeg.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace ludora::testing {
namespace {

// Makes JPEG pictures in memory with a colour in each quarter, and reads pictures back to tell
// which colour sits in each corner. TestJpeg paints pixels from the colour table, compresses them
// and may splice in an EXIF orientation; DecodeTestJpeg decompresses and matches the corner pixels
// against the same table. The table, the Corner values and the corner points share one clockwise
// order, so a change to one must be made in all.
struct Rgb {
  int r, g, b;
};
// Any two of these differ by more than 120 in some channel, so a pixel can match one at most.
constexpr Rgb kCorners[] = {{230, 20, 20}, {20, 230, 20}, {20, 20, 230}, {240, 240, 240}};

// The APP1 block of a little-endian EXIF with one tag: the orientation.
std::string ExifOrientation(int orientation) {
  // The lengths are explicit because the text holds zero bytes, at which a plain literal would
  // end.
  std::string tiff = std::string("II*\0", 4) + std::string("\x08\0\0\0", 4);  // IFD0 at 8
  tiff += std::string("\x01\0", 2);                                           // one entry
  tiff += std::string("\x12\x01\x03\0\x01\0\0\0", 8);                         // 0x0112 SHORT 1
  tiff += static_cast<char>(orientation);
  tiff += std::string("\0\0\0", 3);
  tiff += std::string("\0\0\0\0", 4);  // no next IFD
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  // Counts its own two bytes but not the marker: a body of 32 bytes gives 34, written high byte
  // first as 00 22, though the TIFF data inside is little-endian.
  const size_t length = body.size() + 2;
  return std::string("\xFF\xE1") + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) + body;
}

Corner Nearest(const unsigned char* pixel) {
  for (int i = 0; i < 4; ++i) {
    // JPEG is lossy, so each channel may be off by up to 59. (215, 35, 30) is still red; a mid
    // grey of 128 matches nothing and gives kOther.
    if (std::abs(pixel[0] - kCorners[i].r) < 60 && std::abs(pixel[1] - kCorners[i].g) < 60 &&
        std::abs(pixel[2] - kCorners[i].b) < 60) {
      return static_cast<Corner>(i);
    }
  }
  return Corner::kOther;
}

}  // namespace

std::string TestJpeg(int width, int height, int orientation) {
  // Each quarter in its corner's colour, a grey cross between them.
  std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool right = x >= width / 2, bottom = y >= height / 2;
      // Clockwise numbering puts 3 before 2 in the bottom half.
      const int corner = bottom ? (right ? 2 : 3) : (right ? 1 : 0);
      unsigned char* pixel = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
      pixel[0] = static_cast<unsigned char>(kCorners[corner].r);
      pixel[1] = static_cast<unsigned char>(kCorners[corner].g);
      pixel[2] = static_cast<unsigned char>(kCorners[corner].b);
    }
  }
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With out null the library allocates the buffer, hence tjFree below.
  const int failed = tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &out, &size,
                                 TJSAMP_420, 90, 0);
  tjDestroy(handle);
  if (failed != 0) return "";
  std::string jpeg(reinterpret_cast<const char*>(out), size);
  tjFree(out);
  // Offset 2 is just behind the start-of-image marker. The pixels themselves are not turned.
  if (orientation > 1) jpeg.insert(2, ExifOrientation(orientation));
  return jpeg;
}

DecodedJpeg DecodeTestJpeg(std::string_view jpeg) {
  DecodedJpeg decoded;
  tjhandle handle = tjInitDecompress();
  int subsampling = 0, colorspace = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
  if (tjDecompressHeader3(handle, bytes, jpeg.size(), &decoded.width, &decoded.height,
                          &subsampling, &colorspace) == 0) {
    std::vector<unsigned char> rgb(static_cast<size_t>(decoded.width) * decoded.height * 3);
    // Stopping on warnings makes damaged data fail instead of decoding in part. The size is then
    // already set but ok stays false and the corners keep their initial kRed, so check ok first.
    if (tjDecompress2(handle, bytes, jpeg.size(), rgb.data(), decoded.width, 0, decoded.height,
                      TJPF_RGB, TJFLAG_STOPONWARNING) == 0) {
      decoded.ok = true;
      const int w = decoded.width, h = decoded.height;
      const int points[4][2] = {{0, 0}, {w - 1, 0}, {w - 1, h - 1}, {0, h - 1}};
      for (int i = 0; i < 4; ++i) {
        decoded.corners[static_cast<size_t>(i)] =
            Nearest(rgb.data() + (static_cast<size_t>(points[i][1]) * w + points[i][0]) * 3);
      }
    }
  }
  tjDestroy(handle);
  return decoded;
}

}  // namespace ludora::testing

// Fuzzes the check of uploaded pictures and the small pictures made of them: any bytes
// are refused with a reason or give a small picture that decodes at the size promised
// for the photo (turned, when its EXIF says so).
#include <turbojpeg.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "console/thumbnail.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const int orientation = ludora::JpegOrientation(bytes);
  FUZZ_CHECK(orientation >= 1 && orientation <= 8);
  const ludora::JpegCheck check = ludora::CheckJpeg(bytes);
  const ludora::SmallPicture small = ludora::MakeSmallPicture(bytes);
  FUZZ_CHECK(check.ok() == small.ok());
  if (!small.ok()) {
    FUZZ_CHECK(!small.error.empty() && small.jpeg.empty());
    return 0;
  }
  ludora::PictureSize expected = ludora::SmallPictureSize(small.photo);
  if (orientation >= 5) std::swap(expected.width, expected.height);
  FUZZ_CHECK(small.size.width == expected.width && small.size.height == expected.height);

  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  FUZZ_CHECK(tjDecompressHeader3(handle.get(), reinterpret_cast<const unsigned char*>(small.jpeg.data()),
                                 small.jpeg.size(), &width, &height, &subsampling, &colorspace) == 0);
  FUZZ_CHECK(width == expected.width && height == expected.height);
  return 0;
}

// Checking JPEG uploads and making small pictures with libturbojpeg.
#include "console/thumbnail.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace ludora {
namespace {

// Checks JPEG pictures by decoding them, and makes small, upright copies. Both go through Decode,
// which judges the header before it allocates pixels and decodes at a reduced scale where it can;
// MakeSmallPicture then averages down to the exact size, turns the pixels as the EXIF orientation
// asks and encodes them. JpegOrientation reads that tag straight from the bytes, apart from the
// decoder, and answers 1 (upright) for what it cannot follow. Between the steps, pixels are rows
// of RGB bytes without padding. Handles and the encoder's buffer belong to unique_ptrs, so early
// returns release them.
struct TjHandleCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjHandleCloser>;

struct TjBufferFree {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

constexpr int kChannels = 3;  // RGB
// Stopping at the first warning refuses cut-off and damaged pictures (libjpeg would pad
// them with grey); limiting scans refuses progressive pictures built to take forever.
constexpr int kDecodeFlags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS | TJFLAG_ACCURATEDCT;

bool LooksLikeJpeg(std::string_view bytes) {
  return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

struct Decoded {
  std::string error;
  PictureSize stored;
  PictureSize scaled;
  std::vector<unsigned char> rgb;
};

// Decodes jpeg at the smallest of the decoder's scales that gives at least its small
// picture's size (each side), or for_small_picture false, at its smallest scale.
Decoded Decode(std::string_view jpeg, bool for_small_picture) {
  Decoded decoded;
  if (!LooksLikeJpeg(jpeg)) {
    decoded.error = "not a JPEG picture";
    return decoded;
  }
  TjHandle handle(tjInitDecompress());
  if (!handle) {
    decoded.error = "the JPEG decoder cannot start";
    return decoded;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  // Reads the header alone, so the checks below come before memory for the pixels is asked for.
  if (tjDecompressHeader3(handle.get(), bytes, jpeg.size(), &width, &height, &subsampling,
                          &colorspace) != 0) {
    decoded.error = std::string("not a JPEG picture (") + tjGetErrorStr2(handle.get()) + ")";
    return decoded;
  }
  if (width <= 0 || height <= 0 ||
      static_cast<long long>(width) * height > kMaxPicturePixels) {
    decoded.error = "the picture is too large (" + std::to_string(width) + " x " +
                    std::to_string(height) + "; at most " +
                    std::to_string(kMaxPicturePixels / 1'000'000) + " million pixels)";
    return decoded;
  }
  // libturbojpeg does not turn CMYK into RGB; refusing here gives a message that says what to do.
  if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
    decoded.error = "the picture is in CMYK, made for print: save it in RGB (sRGB)";
    return decoded;
  }
  decoded.stored = {width, height};

  // For a mere check, 1 x 1 lets every reducing scale pass, so the smallest wins.
  const PictureSize want = for_small_picture ? SmallPictureSize(decoded.stored) : PictureSize{1, 1};
  int count = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&count);
  // Full size is the fallback, and a factor replaces it only if it gives fewer pixels. TJSCALED
  // rounds up: a width of 1001 at 1/8 is 126, enough if 126 is wanted but not for 130.
  tjscalingfactor chosen{1, 1};
  for (int i = 0; i < count && factors != nullptr; ++i) {
    const tjscalingfactor& factor = factors[i];
    if (factor.num > factor.denom) continue;  // never larger than stored
    const int scaled_width = TJSCALED(width, factor);
    const int scaled_height = TJSCALED(height, factor);
    if (scaled_width < want.width || scaled_height < want.height) continue;
    if (static_cast<long long>(scaled_width) * scaled_height <
        static_cast<long long>(TJSCALED(width, chosen)) * TJSCALED(height, chosen)) {
      chosen = factor;
    }
  }
  decoded.scaled = {TJSCALED(width, chosen), TJSCALED(height, chosen)};
  decoded.rgb.resize(static_cast<size_t>(decoded.scaled.width) * decoded.scaled.height * kChannels);
  // A pitch of 0 means rows without padding, which ScaledDown and Upright count on.
  if (tjDecompress2(handle.get(), bytes, jpeg.size(), decoded.rgb.data(), decoded.scaled.width, 0,
                    decoded.scaled.height, TJPF_RGB, kDecodeFlags) != 0) {
    decoded.error = std::string("the picture is damaged or cut off (") +
                    tjGetErrorStr2(handle.get()) + ")";
  }
  return decoded;
}

// Which source pixels make each of to output pixels, and by how much: the area of the
// output pixel spread over from source pixels.
struct Tap {
  int index;
  float weight;
};
// A source pixel counts by the share of the output pixel it fills, so the weights of one output
// pixel add up to 1. From 5 to 2, each output pixel covers 2.5: output 0 takes pixels 0 and 1 at
// 0.4 and 2 at 0.2, output 1 takes 2 at 0.2, and 3 and 4 at 0.4.
std::vector<std::vector<Tap>> Taps(int from, int to) {
  std::vector<std::vector<Tap>> taps(static_cast<size_t>(to));
  const double scale = static_cast<double>(from) / to;
  for (int out = 0; out < to; ++out) {
    const double start = out * scale;
    const double end = std::min<double>((out + 1) * scale, from);
    for (int in = static_cast<int>(std::floor(start)); in < end && in < from; ++in) {
      const double covered = std::min<double>(end, in + 1) - std::max<double>(start, in);
      if (covered > 0) taps[static_cast<size_t>(out)].push_back({in, static_cast<float>(covered / scale)});
    }
  }
  return taps;
}

// rgb of size from, averaged down to size to (no side larger than from's).
std::vector<unsigned char> ScaledDown(const std::vector<unsigned char>& rgb, PictureSize from,
                                      PictureSize to) {
  if (from.width == to.width && from.height == to.height) return rgb;
  const auto columns = Taps(from.width, to.width);
  const auto rows = Taps(from.height, to.height);
  // Across first, every source row; then down.
  std::vector<float> across(static_cast<size_t>(from.height) * to.width * kChannels, 0.0f);
  // The sums stay floats between the two passes, so a value is rounded only once, at the end.
  for (int y = 0; y < from.height; ++y) {
    const unsigned char* in = rgb.data() + static_cast<size_t>(y) * from.width * kChannels;
    float* out = across.data() + static_cast<size_t>(y) * to.width * kChannels;
    for (int x = 0; x < to.width; ++x) {
      for (const Tap& tap : columns[static_cast<size_t>(x)]) {
        for (int c = 0; c < kChannels; ++c) {
          out[x * kChannels + c] += tap.weight * in[tap.index * kChannels + c];
        }
      }
    }
  }
  std::vector<unsigned char> scaled(static_cast<size_t>(to.height) * to.width * kChannels);
  for (int y = 0; y < to.height; ++y) {
    for (int x = 0; x < to.width * kChannels; ++x) {
      float sum = 0.0f;
      for (const Tap& tap : rows[static_cast<size_t>(y)]) {
        sum += tap.weight * across[static_cast<size_t>(tap.index) * to.width * kChannels + x];
      }
      scaled[static_cast<size_t>(y) * to.width * kChannels + x] =
          static_cast<unsigned char>(std::clamp(std::lround(sum), 0L, 255L));
    }
  }
  return scaled;
}

// rgb of size *size turned as EXIF orientation says, *size becoming the upright size.
std::vector<unsigned char> Upright(const std::vector<unsigned char>& rgb, PictureSize* size,
                                   int orientation) {
  if (orientation <= 1 || orientation > 8) return rgb;
  const int w = size->width, h = size->height;
  // Orientations 5 to 8 turn stored rows into columns, so width and height change places.
  const bool swaps = orientation >= 5;
  const PictureSize out_size = swaps ? PictureSize{h, w} : PictureSize{w, h};
  std::vector<unsigned char> out(rgb.size());
  for (int y = 0; y < out_size.height; ++y) {
    for (int x = 0; x < out_size.width; ++x) {
      // Works from the output back to the source, so each output pixel is filled exactly once. For
      // orientation 6 with w 3 and h 2 the result is 2 x 3, and its top left pixel comes from sx
      // 0, sy 1, the bottom left of the source.
      int sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;                      // mirrored
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;      // upside down
        case 4: sy = h - 1 - y; break;                      // mirrored upside down
        case 5: sx = y; sy = x; break;                      // mirrored, turned left
        case 6: sx = y; sy = h - 1 - x; break;              // turned left: turn right
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;      // mirrored, turned right
        case 8: sx = w - 1 - y; sy = x; break;              // turned right: turn left
      }
      std::copy_n(rgb.data() + (static_cast<size_t>(sy) * w + sx) * kChannels, kChannels,
                  out.data() + (static_cast<size_t>(y) * out_size.width + x) * kChannels);
    }
  }
  *size = out_size;
  return out;
}

// The caller makes sure that at + 1 lies inside bytes; nothing is checked here.
unsigned Read16(std::string_view bytes, size_t at, bool big_endian) {
  const auto a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
  return big_endian ? (a << 8 | b) : (b << 8 | a);
}

uint32_t Read32(std::string_view bytes, size_t at, bool big_endian) {
  // high and low are the first and second half in file order; in little endian the first is the
  // lower one, hence the swap below: 08 00 00 00 gives 8.
  const uint32_t high = Read16(bytes, at, big_endian), low = Read16(bytes, at + 2, big_endian);
  return big_endian ? (high << 16 | low) : (low << 16 | high);
}

// The orientation tag of IFD0 of an EXIF block's TIFF data.
int TiffOrientation(std::string_view tiff) {
  // The header takes 8 bytes: byte order, the number 42 and the offset of IFD0. This also keeps
  // size() - 2 below from wrapping.
  if (tiff.size() < 8) return 1;
  bool big_endian;
  if (tiff.starts_with("MM")) {
    big_endian = true;
  } else if (tiff.starts_with("II")) {
    big_endian = false;
  } else {
    return 1;
  }
  if (Read16(tiff, 2, big_endian) != 42) return 1;
  const uint32_t ifd = Read32(tiff, 4, big_endian);
  if (ifd > tiff.size() - 2) return 1;
  const unsigned entries = Read16(tiff, ifd, big_endian);
  for (unsigned i = 0; i < entries; ++i) {
    // After a two-byte count come entries of 12 bytes: tag at 0, type at 2, count at 4, value at
    // 8.
    const size_t entry = ifd + 2 + 12 * static_cast<size_t>(i);
    if (entry + 12 > tiff.size()) return 1;
    if (Read16(tiff, entry, big_endian) != 0x0112) continue;
    const unsigned type = Read16(tiff, entry + 2, big_endian);  // 3: SHORT
    // A SHORT sits in the first two bytes of the four-byte value field in either byte order, so 16
    // bits are read.
    const unsigned value = Read16(tiff, entry + 8, big_endian);
    return type == 3 && value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

}  // namespace

PictureSize SmallPictureSize(PictureSize photo) {
  const int longer = std::max(photo.width, photo.height);
  // Rounds to the nearest, halves up, and never gives 0: a side of 10 at 1/4 is (10 + 2) / 4 = 3,
  // and a side of 1 is raised from 0 to 1.
  auto part = [](long long side, long long numerator, long long denominator) {
    return static_cast<int>(std::max<long long>(1, (side * numerator + denominator / 2) / denominator));
  };
  if (longer <= 0) return {1, 1};
  // When the divided longer side is still over the limit, both sides are scaled by limit / longer
  // instead, which puts the longer one exactly on the limit.
  if (part(longer, 1, kSmallPictureDivisor) > kSmallPictureLongestSide) {
    return {part(photo.width, kSmallPictureLongestSide, longer),
            part(photo.height, kSmallPictureLongestSide, longer)};
  }
  return {part(photo.width, 1, kSmallPictureDivisor), part(photo.height, 1, kSmallPictureDivisor)};
}

int JpegOrientation(std::string_view jpeg) {
  if (!LooksLikeJpeg(jpeg)) return 1;
  size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    if (static_cast<unsigned char>(jpeg[at]) != 0xFF) return 1;
    const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return 1;  // the picture data: no EXIF came first
    // These markers stand alone, with no length after them.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2;
      continue;
    }
    // The length counts its own two bytes but not the marker: with 16, the content is 14 bytes
    // from at + 4, and the next marker is at at + 18.
    const unsigned length = Read16(jpeg, at + 2, true);
    if (length < 2 || at + 2 + length > jpeg.size()) return 1;
    const std::string_view segment = jpeg.substr(at + 4, length - 2);
    // The size 6 is given because the literal's zero bytes would otherwise end it early. A segment
    // with this marker but other content, such as XMP, is passed over.
    if (marker == 0xE1 && segment.starts_with(std::string_view("Exif\0\0", 6))) {
      return TiffOrientation(segment.substr(6));
    }
    at += 2 + length;
  }
  return 1;
}

JpegCheck CheckJpeg(std::string_view jpeg) {
  JpegCheck check;
  // The pixels are thrown away; decoding them is what brings damage in the picture data to light.
  Decoded decoded = Decode(jpeg, false);
  check.error = std::move(decoded.error);
  check.size = decoded.stored;
  if (check.ok()) check.orientation = JpegOrientation(jpeg);
  return check;
}

SmallPicture MakeSmallPicture(std::string_view jpeg) {
  SmallPicture small;
  Decoded decoded = Decode(jpeg, true);
  if (!decoded.error.empty()) {
    small.error = std::move(decoded.error);
    return small;
  }
  small.photo = decoded.stored;
  const PictureSize target = SmallPictureSize(decoded.stored);
  // ScaledDown takes no side larger than its source's, which the two minimums hold to.
  PictureSize size = {std::min(target.width, decoded.scaled.width),
                      std::min(target.height, decoded.scaled.height)};
  std::vector<unsigned char> rgb = ScaledDown(decoded.rgb, decoded.scaled, size);
  // The turn comes after the scaling, so fewer pixels are moved, and before the encoding, since
  // the new JPEG carries no EXIF to ask for it. size becomes the upright size, while small.photo
  // stays as stored.
  rgb = Upright(rgb, &size, JpegOrientation(jpeg));

  TjHandle compressor(tjInitCompress());
  if (!compressor) {
    small.error = "the JPEG encoder cannot start";
    return small;
  }
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  const int failed = tjCompress2(compressor.get(), rgb.data(), size.width, 0, size.height, TJPF_RGB,
                                 &out, &out_size, TJSAMP_420, kSmallPictureQuality, TJFLAG_ACCURATEDCT);
  // With out null, tjCompress2 allocates the buffer itself. It is owned before failed is looked
  // at, so it is freed on both ways out.
  std::unique_ptr<unsigned char, TjBufferFree> owned(out);
  if (failed != 0) {
    small.error = std::string("the small picture cannot be made (") +
                  tjGetErrorStr2(compressor.get()) + ")";
    return small;
  }
  small.jpeg.assign(reinterpret_cast<const char*>(owned.get()), out_size);
  small.size = size;
  return small;
}

}  // namespace ludora

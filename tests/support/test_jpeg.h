// JPEG pictures made for tests with libturbojpeg: a picture of a given size whose four
// corners have four colours (so a turned picture shows which way it turned), and the
// size and corners of a JPEG read back.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace ludora::testing {

// The corner colours, clockwise from the top left: red, green, blue, white.
enum class Corner { kRed, kGreen, kBlue, kWhite, kOther };

// A baseline JPEG of width x height (4:2:0, quality 90). orientation 2 to 8 adds an EXIF
// block (APP1) that says how the camera was held; 1 adds none.
std::string TestJpeg(int width, int height, int orientation = 1);

struct DecodedJpeg {
  bool ok = false;
  int width = 0;
  int height = 0;
  // The colour nearest to each corner's pixel, clockwise from the top left.
  std::array<Corner, 4> corners{};
};

DecodedJpeg DecodeTestJpeg(std::string_view jpeg);

}  // namespace ludora::testing

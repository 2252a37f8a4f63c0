// The colour a pixel of the test pattern should show once converted to RGB,
// for checks of pictures made from received frames (snapshots, the preview).
#ifndef TESTS_PARENT_PATTERN_RGB_H_
#define TESTS_PARENT_PATTERN_RGB_H_

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "talvor_rtc_wrapper/vexa_test_pattern.h"

namespace talvor {
namespace vexa {
namespace test {

struct Rgb {
  int r, g, b;
};

// BT.601 limited range, the matrix of libyuv's I420 to RGB conversions and
// of the preview window, written out here so that the check does not reuse
// the code under test.
inline Rgb ExpectedRgb(uint32_t frame, int x, int y) {
  namespace pattern = talvor::vexa::pattern;
  const double luma = 1.164 * (pattern::ExpectedY(frame, x, y) - 16);
  const double u = pattern::ExpectedU(frame, x / 2, y / 2) - 128;
  const double v = pattern::ExpectedV(frame, x / 2, y / 2) - 128;
  auto clamp = [](double value) {
    return static_cast<int>(std::lround(std::clamp(value, 0.0, 255.0)));
  };
  return {clamp(luma + 1.596 * v), clamp(luma - 0.813 * v - 0.391 * u), clamp(luma + 2.018 * u)};
}

}  // namespace test
}  // namespace vexa
}  // namespace talvor

#endif  // TESTS_PARENT_PATTERN_RGB_H_

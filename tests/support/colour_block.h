// Flat colour rectangles that the screen and window capture tests paint and
// then look for in what was captured.
#ifndef TESTS_SUPPORT_COLOUR_BLOCK_H_
#define TESTS_SUPPORT_COLOUR_BLOCK_H_

namespace talvor {
namespace vexa {
namespace test {

struct Rgb {
  int r, g, b;
};

inline constexpr Rgb kGrey{128, 128, 128};
inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kGreen{0, 255, 0};
inline constexpr Rgb kBlue{0, 0, 255};
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kMagenta{255, 0, 255};

// A flat colour rectangle the tests draw on the screen or in a window.
struct Block {
  int x, y, width, height;
  Rgb colour;
};

}  // namespace test
}  // namespace vexa
}  // namespace talvor

#endif  // TESTS_SUPPORT_COLOUR_BLOCK_H_

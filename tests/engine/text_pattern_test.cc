// The scrolling text pattern: the barcode reads back, the picture is the
// same for the same frame number, the text scrolls, and the quality measure
// tells a damaged picture from an exact one.
#include "text_pattern.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace talvor {
namespace vexa {
namespace test {
namespace {


using namespace pattern;

std::vector<uint8_t> Copy(const VexaVideoFrame& frame) {
  return std::vector<uint8_t>(frame.planes[0], frame.planes[0] + frame.plane_lengths[0]);
}

TEST(TextPatternTest, BarcodeReadsBackAndTheSameFrameIsTheSamePicture) {
  struct Case { int width, height; uint32_t frame; };
  for (const Case& c : {Case{160, 96, 0}, Case{640, 360, 7}, Case{1920, 1080, 123456}, Case{170, 100, 0xFFFFFFFFu}}) {
    TextPatternWriter first(c.width, c.height);
    TextPatternWriter second(c.width, c.height);
    second.Fill(c.frame + 1);  // a writer's earlier frame leaves nothing behind
    const VexaVideoFrame a = first.Fill(c.frame);
    uint32_t number = 0;
    ASSERT_TRUE(DecodeBlockFrameNumber(media::ViewOf(a), &number)) << c.width << "x" << c.height;
    EXPECT_EQ(number, c.frame);
    const VexaVideoFrame b = second.Fill(c.frame);
    EXPECT_EQ(Copy(a), Copy(b));
    EXPECT_EQ(LumaPsnr(media::ViewOf(a), media::ViewOf(b)), kPsnrIdentical);
  }
}

TEST(TextPatternTest, TextScrollsUpByAFixedStepPerFrame) {
  const int width = 640;
  const int height = 360;
  TextPatternWriter writer(width, height);
  const std::vector<uint8_t> before = Copy(writer.Fill(10));
  const std::vector<uint8_t> after = Copy(writer.Fill(11));
  const int top = BarcodeBlockRows(width) * kBlockSize;
  // Row r of frame 11 is row r + step of frame 10, below the barcode.
  for (int row = top; row + kScrollPixelsPerFrame < height; ++row) {
    ASSERT_EQ(0, std::memcmp(&after[static_cast<size_t>(row) * width],
                             &before[static_cast<size_t>(row + kScrollPixelsPerFrame) * width], width))
        << "row " << row;
  }
  EXPECT_NE(before, after);
  int ink = 0;
  for (size_t i = static_cast<size_t>(top) * width; i < after.size(); ++i) ink += after[i] < 128;
  EXPECT_GT(ink, width * (height - top) / 50) << "the text area holds text";
}

TEST(TextPatternTest, PsnrFallsWithTheDamage) {
  TextPatternWriter writer(320, 180);
  const VexaVideoFrame frame = writer.Fill(3);
  const std::vector<uint8_t> exact = Copy(frame);
  struct Case { int changed_every; uint8_t by; double above, below; };
  // One pixel in n off by d: PSNR = 10 log10(255^2 n / d^2).
  for (const Case& c : {Case{1, 2, 41.5, 42.5}, Case{100, 64, 31.5, 32.5}, Case{1, 64, 11.5, 12.5}}) {
    std::vector<uint8_t> damaged = exact;
    for (size_t i = 0; i < damaged.size(); i += c.changed_every) {
      damaged[i] = static_cast<uint8_t>(damaged[i] > 128 ? damaged[i] - c.by : damaged[i] + c.by);
    }
    media::I420Picture view = media::ViewOf(frame);
    view.planes[0] = damaged.data();
    const double psnr = LumaPsnr(view, media::ViewOf(frame));
    EXPECT_GT(psnr, c.above);
    EXPECT_LT(psnr, c.below);
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

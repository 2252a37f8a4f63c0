// The codec-proof block pattern: what the writer draws is what the reader
// decodes, and damage is noticed.
#include "engine/block_pattern.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace talvor {
namespace vexa {
namespace test {
namespace {

using namespace ::talvor::vexa::pattern;

TEST(BlockPatternTest, BarcodeAndColoursReadBackAtEverySize) {
  struct Case { int width, height; uint32_t frame; };
  // The frame numbers include both ends of the 32-bit range. For 0xFFFFFFFF, the c.frame + 15 used
  // below wraps to 14, and the colours must still differ.
  for (const Case& c : {Case{160, 96, 0}, Case{640, 360, 1}, Case{1920, 1080, 123456789},
                        Case{170, 100, 0xFFFFFFFFu}, Case{1280, 720, 0x80000001u}}) {
    BlockPatternWriter writer(c.width, c.height);
    const VexaVideoFrame frame = writer.Fill(c.frame);
    uint32_t number = 0;
    ASSERT_TRUE(DecodeBlockFrameNumber(media::ViewOf(frame), &number)) << c.width << "x" << c.height;
    EXPECT_EQ(number, c.frame);
    // Tolerance 0 demands exact levels, which is possible here because no codec has touched the
    // frame.
    const BlockCheck check = CheckBlockColours(media::ViewOf(frame), c.frame, 0);
    EXPECT_GT(check.blocks, 0);
    EXPECT_EQ(check.matching, check.blocks);
    EXPECT_EQ(check.worst, 0);
    // The colours of the next colour step differ in every block.
    EXPECT_EQ(CheckBlockColours(media::ViewOf(frame), c.frame + 15, 0).matching, 0);
  }
}

TEST(BlockPatternTest, AFlippedBarcodeBitOrABlurredBlockIsNoticed) {
  BlockPatternWriter writer(640, 360);
  VexaVideoFrame frame = writer.Fill(77);
  for (int bit : {0, 5, 31, 39}) {
    // Each round damages a fresh copy of the luma plane, so exactly one bit is wrong at a time and
    // the frame itself stays intact for the colour check below.
    std::vector<uint8_t> y(frame.planes[0], frame.planes[0] + frame.plane_lengths[0]);
    media::I420Picture view = media::ViewOf(frame);
    view.planes[0] = y.data();
    const int columns = 640 / kBlockSize;
    // Barcode bits fill blocks from left to right, then continue in the next block row. Moving
    // down one pixel row adds 640 bytes, so this relies on a luma plane without padding between
    // rows.
    uint8_t* block = y.data() + (bit / columns) * kBlockSize * 640 + (bit % columns) * kBlockSize;
    // Picks the opposite of what was drawn: a bright block becomes 16, a dark one 235.
    const uint8_t flipped = block[0] > 128 ? 16 : 235;
    for (int row = 0; row < kBlockSize; ++row) std::memset(block + row * 640, flipped, kBlockSize);
    uint32_t number = 0;
    EXPECT_FALSE(DecodeBlockFrameNumber(view, &number)) << "bit " << bit;
  }
  // A block 20 levels off passes with tolerance 24, fails with 16.
  std::vector<uint8_t> y(frame.planes[0], frame.planes[0] + frame.plane_lengths[0]);
  uint8_t* block = y.data() + 5 * kBlockSize * 640 + 3 * kBlockSize;
  for (int row = 0; row < kBlockSize; ++row) {
    // The sum must stay within 255; a wrapped byte would be off by far more than 20.
    for (int x = 0; x < kBlockSize; ++x) block[row * 640 + x] = static_cast<uint8_t>(block[row * 640 + x] + 20);
  }
  media::I420Picture view = media::ViewOf(frame);
  view.planes[0] = y.data();
  const BlockCheck loose = CheckBlockColours(view, 77, 24);
  EXPECT_EQ(loose.matching, loose.blocks);
  const BlockCheck strict = CheckBlockColours(view, 77, 16);
  EXPECT_EQ(strict.matching, strict.blocks - 1);
  // worst reports the largest difference found, here the 20 levels added to the single block that
  // fails.
  EXPECT_EQ(strict.worst, 20);
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

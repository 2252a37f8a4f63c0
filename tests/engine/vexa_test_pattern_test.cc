// The capture's test pattern: the writer against the expected values, the
// stamp, and the checks receivers use.
#include "talvor_rtc_wrapper/vexa_test_pattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace talvor {
namespace vexa {
namespace test {
namespace {

using namespace ::talvor::vexa::pattern;

TEST(TestPatternTest, WriterMatchesTheExpectedValuesAndStamp) {
  I420PatternWriter writer(48, 6);
  EXPECT_EQ(writer.frame_bytes(), 48u * 6 * 3 / 2);
  for (uint32_t number : {0u, 1u, 0u, 300u, 0xFFFFFFFFu, 2u}) {
    SCOPED_TRACE(number);
    VexaVideoFrame frame = writer.Fill(number);
    I420PatternWriter::Stamp(&frame, 123456789012345LL);
    EXPECT_EQ(frame.frame_number, number);
    EXPECT_EQ(frame.capture_time_ns, 123456789012345LL);
    for (int y = 0; y < 6; ++y) {
      for (int x = (y == 0 ? kStampBytes : 0); x < 48; ++x) {
        ASSERT_EQ(frame.planes[0][y * 48 + x], ExpectedY(number, x, y)) << x << "," << y;
      }
    }
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 24; ++x) {
        ASSERT_EQ(frame.planes[1][y * 24 + x], ExpectedU(number, x, y));
        ASSERT_EQ(frame.planes[2][y * 24 + x], ExpectedV(number, x, y));
      }
    }
    std::string error;
    EXPECT_TRUE(CheckFrame(frame, &error)) << error;
  }
  // The picture moves from frame to frame.
  EXPECT_NE(ExpectedY(0, 20, 1), ExpectedY(1, 20, 1));
  EXPECT_NE(ExpectedU(0, 3, 1), ExpectedU(1, 3, 1));
  EXPECT_NE(ExpectedV(0, 3, 1), ExpectedV(1, 3, 1));
}

// Frames are windows into memory the writer keeps: every frame number's
// window (they repeat after 256) is whole, also right after a frame whose
// stamp lay inside it, and on pictures taller than the 256-row period.
TEST(TestPatternTest, EveryFrameOfAWriterIsWhole) {
  I420PatternWriter writer(32, 300);
  for (uint32_t number = 0; number < 600; ++number) {
    SCOPED_TRACE(number);
    // Backwards through each period: a window then covers the last stamp.
    const uint32_t frame_number = (number / 256) * 256 + 255 - number % 256;
    VexaVideoFrame frame = writer.Fill(frame_number);
    I420PatternWriter::Stamp(&frame, 1000 + number);
    std::string error;
    ASSERT_TRUE(CheckFrame(frame, &error)) << error;
  }
}

TEST(TestPatternTest, StampRoundTripsAndRejectsDamage) {
  struct Case {
    uint32_t frame;
    int64_t time;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{0xFFFFFFFFu, INT64_MAX}, Case{77, -5}}) {
    uint8_t plane[kStampBytes] = {};
    WriteStamp(plane, c.frame, c.time);
    uint32_t frame = 0;
    int64_t time = 0;
    ASSERT_TRUE(DecodeStamp(plane, sizeof(plane), &frame, &time));
    EXPECT_EQ(frame, c.frame);
    EXPECT_EQ(time, c.time);
    EXPECT_FALSE(DecodeStamp(plane, sizeof(plane) - 1, &frame, &time));
    for (int i = 0; i < kStampBytes; ++i) {
      plane[i] ^= 0x10;
      EXPECT_FALSE(DecodeStamp(plane, sizeof(plane), &frame, &time)) << i;
      plane[i] ^= 0x10;
    }
  }
  // A plain pattern row is no stamp.
  I420PatternWriter writer(16, 2);
  VexaVideoFrame frame = writer.Fill(5);
  EXPECT_FALSE(DecodeStamp(frame.planes[0], frame.plane_lengths[0], nullptr, nullptr));
}

TEST(TestPatternTest, CheckFrameFindsEveryKindOfDamage) {
  struct Case {
    const char* what;
    void (*damage)(VexaVideoFrame*);
  };
  const Case cases[] = {
      {"Y byte", [](VexaVideoFrame* f) { f->planes[0][f->plane_lengths[0] - 1] ^= 1; }},
      {"U byte", [](VexaVideoFrame* f) { f->planes[1][3] ^= 1; }},
      {"V byte", [](VexaVideoFrame* f) { f->planes[2][f->plane_lengths[2] - 1] ^= 1; }},
      {"stamp", [](VexaVideoFrame* f) { f->planes[0][2] ^= 1; }},
      {"frame number", [](VexaVideoFrame* f) { f->frame_number += 1; }},
      {"time", [](VexaVideoFrame* f) { f->capture_time_ns += 1; }},
      {"stride", [](VexaVideoFrame* f) { f->strides[1] += 1; }},
      {"length", [](VexaVideoFrame* f) { f->plane_lengths[2] -= 1; }},
      {"type", [](VexaVideoFrame* f) { f->type = VexaVideoFrameType::kRgba; }},
  };
  for (const Case& c : cases) {
    I420PatternWriter writer(32, 4);
    VexaVideoFrame frame = writer.Fill(9);
    I420PatternWriter::Stamp(&frame, 1000);
    std::string error;
    ASSERT_TRUE(CheckFrame(frame, &error)) << error;
    c.damage(&frame);
    EXPECT_FALSE(CheckFrame(frame, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

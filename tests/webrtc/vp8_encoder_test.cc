// The libvpx wrapper: scrolling text at its bit rate and sharp, still
// pictures for next to nothing, key frames on request, a new size.
#include "webrtc/vp8_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "text_pattern.h"
#include "vp8_decoder.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

using webrtc::Vp8Encoder;

double Percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(share * static_cast<double>(values.size() - 1))];
}

// Scrolling text at a ninth of 1080p's area, as a viewer decodes it: every
// second after the first stays within 15% above the rate, most pictures are
// sent, and the text stays sharp. (The text scrolls as many pixels a picture
// as at 1080p, so a third of the lines are new each second instead of a
// ninth: the rate is 600 kbit/s rather than a ninth of 2000.)
TEST(Vp8EncoderTest, ScrollingTextHoldsItsRateAndStaysSharp) {
  constexpr int kWidth = 640;
  constexpr int kHeight = 360;
  constexpr int kFps = 30;
  constexpr int kKbps = 600;
  Vp8Encoder::Settings settings;
  settings.bitrate_kbps = kKbps;
  settings.fps = kFps;
  settings.max_quantizer = 48;
  Vp8Encoder encoder(settings);
  Vp8Decoder decoder;
  pattern::TextPatternWriter writer(kWidth, kHeight);
  std::vector<double> psnr;
  std::vector<size_t> bytes_per_second(6, 0);
  int coded = 0;
  for (int frame = 0; frame < 6 * kFps; ++frame) {
    const VexaVideoFrame source = writer.Fill(static_cast<uint32_t>(frame));
    Vp8Encoder::Output output;
    std::string error;
    const Vp8Encoder::Outcome outcome =
        encoder.Encode(media::ViewOf(source), frame * 1000 / kFps, false, &output, &error);
    ASSERT_NE(outcome, Vp8Encoder::Outcome::kFailed) << error;
    if (outcome == Vp8Encoder::Outcome::kDropped) continue;
    ++coded;
    bytes_per_second[static_cast<size_t>(frame / kFps)] += output.data.size();
    media::I420Picture decoded;
    ASSERT_TRUE(decoder.Decode(output.data, &decoded));
    ASSERT_EQ(decoded.width, kWidth);
    psnr.push_back(pattern::LumaPsnr(decoded, media::ViewOf(source)));
  }
  for (size_t second = 1; second < bytes_per_second.size(); ++second) {
    EXPECT_LE(bytes_per_second[second] * 8 / 1000, kKbps * 115 / 100) << "second " << second;
  }
  EXPECT_GE(coded, 6 * kFps * 3 / 4) << "most pictures are sent";
  EXPECT_GE(Percentile(psnr, 0.10), 31.0);
  EXPECT_GE(Percentile(psnr, 0.50), 33.0);
}

TEST(Vp8EncoderTest, AStillPictureCostsNextToNothingAndAKeyFrameComesOnRequest) {
  Vp8Encoder encoder(Vp8Encoder::Settings{});
  pattern::TextPatternWriter writer(640, 360);
  const VexaVideoFrame still = writer.Fill(42);
  std::vector<Vp8Encoder::Output> outputs;
  for (int frame = 0; frame < 90; ++frame) {
    Vp8Encoder::Output output;
    std::string error;
    const bool key = frame == 60;
    ASSERT_NE(encoder.Encode(media::ViewOf(still), frame * 33, key, &output, &error), Vp8Encoder::Outcome::kFailed)
        << error;
    outputs.push_back(std::move(output));
  }
  // Within a second the quantizer is at its floor and a picture costs a
  // small part of the first one (the share then stops coding it).
  EXPECT_TRUE(outputs[0].key_frame);
  for (int frame = 30; frame < 60; ++frame) {
    EXPECT_FALSE(outputs[frame].key_frame) << frame;
    EXPECT_LE(outputs[frame].quantizer, 12) << "frame " << frame;
    EXPECT_LT(outputs[frame].data.size(), outputs[0].data.size() / 20) << "frame " << frame;
  }
  EXPECT_TRUE(outputs[60].key_frame);
  EXPECT_FALSE(outputs[61].key_frame);
}

TEST(Vp8EncoderTest, ANewSizeStartsAfreshWithAKeyFrame) {
  Vp8Encoder encoder(Vp8Encoder::Settings{});
  Vp8Decoder decoder;
  struct Case { int width, height; };
  int64_t time_ms = 0;
  for (const Case& c : {Case{640, 360}, Case{320, 180}, Case{642, 362}}) {
    pattern::TextPatternWriter writer(c.width, c.height);
    for (int frame = 0; frame < 3; ++frame) {
      const VexaVideoFrame source = writer.Fill(static_cast<uint32_t>(frame));
      Vp8Encoder::Output output;
      std::string error;
      ASSERT_EQ(encoder.Encode(media::ViewOf(source), time_ms += 33, false, &output, &error),
                Vp8Encoder::Outcome::kEncoded)
          << error;
      EXPECT_EQ(output.key_frame, frame == 0) << c.width << "x" << c.height << " frame " << frame;
      media::I420Picture decoded;
      ASSERT_TRUE(decoder.Decode(output.data, &decoded));
      EXPECT_EQ(decoded.width, c.width);
      EXPECT_EQ(decoded.height, c.height);
    }
  }
}

TEST(Vp8EncoderTest, APictureVp8CannotCodeFailsWithTheReason) {
  Vp8Encoder encoder(Vp8Encoder::Settings{});
  std::vector<uint8_t> memory(16);
  media::I420Picture picture;
  picture.width = 0;
  picture.height = 2;
  for (int i = 0; i < 3; ++i) picture.planes[i] = memory.data();
  Vp8Encoder::Output output;
  std::string error;
  EXPECT_EQ(encoder.Encode(picture, 0, false, &output, &error), Vp8Encoder::Outcome::kFailed);
  EXPECT_NE(error.find("0x2"), std::string::npos) << error;
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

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

// Scrolling text at a target under a quarter and a half of the picture
// rate's need, with a key frame every two seconds (a viewer asking),
// coded with and without a picture cap of a quarter second of the target:
// with it the pictures, key frames included, are smaller, most within the
// cap, and fewer are dropped.
TEST(Vp8EncoderTest, APictureCapKeepsPicturesSmallAtALowTarget) {
  struct Case {
    int kbps;
    int fps;
  };
  struct Sizes {
    double key_max_kbit = 0;
    double median_kbit = 0;
    int coded = 0;
  };
  constexpr int kWidth = 640;
  constexpr int kHeight = 360;
  const auto code = [&](const Case& c, int cap_kbit) {
    Vp8Encoder::Settings settings;
    settings.bitrate_kbps = c.kbps;
    settings.fps = c.fps;
    settings.max_quantizer = 48;
    Vp8Encoder encoder(settings);
    encoder.SetPictureCap(cap_kbit);
    pattern::TextPatternWriter writer(kWidth, kHeight);
    Sizes sizes;
    std::vector<double> deltas;
    for (int i = 0; i < 10 * c.fps; ++i) {
      const int64_t time_ms = i * 1000 / c.fps;
      // The screen scrolls at its own 30 pictures a second.
      const VexaVideoFrame source = writer.Fill(static_cast<uint32_t>(time_ms * 30 / 1000));
      Vp8Encoder::Output output;
      std::string error;
      const Vp8Encoder::Outcome outcome =
          encoder.Encode(media::ViewOf(source), time_ms, i % (2 * c.fps) == 0, &output, &error);
      EXPECT_NE(outcome, Vp8Encoder::Outcome::kFailed) << error;
      if (outcome != Vp8Encoder::Outcome::kEncoded) continue;
      ++sizes.coded;
      const double kbit = static_cast<double>(output.data.size()) * 8 / 1000;
      if (output.key_frame) {
        sizes.key_max_kbit = std::max(sizes.key_max_kbit, kbit);
      } else {
        deltas.push_back(kbit);
      }
    }
    sizes.median_kbit = deltas.empty() ? 0 : Percentile(deltas, 0.5);
    return sizes;
  };
  for (const Case& c : {Case{300, 15}, Case{240, 12}}) {
    SCOPED_TRACE("target " + std::to_string(c.kbps));
    const int cap = c.kbps / 4;
    const Sizes open = code(c, 0);
    const Sizes capped = code(c, cap);
    EXPECT_LT(capped.key_max_kbit, open.key_max_kbit);
    EXPECT_LE(capped.median_kbit, cap * 1.25);
    EXPECT_LT(capped.median_kbit, open.median_kbit * 0.6);
    EXPECT_GT(capped.coded, open.coded);
  }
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

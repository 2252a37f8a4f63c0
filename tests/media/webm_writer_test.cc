// The WebM writer: coded frames in, a file that ffprobe decodes whole out,
// whatever the order of the frames' kinds and times; and the causes of the
// files it cannot write.
#include "media/webm_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/run_output.h"
#include "tests/support/video_probe.h"
#include "webrtc/vp8_encoder.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 96;
constexpr int64_t kMillisecond = 1000000;

// Codes `count` pictures of a moving ramp, one every 40 ms.
std::vector<media::Vp8Frame> CodedFrames(int count, std::vector<std::vector<uint8_t>>* store) {
  webrtc::Vp8Encoder encoder(webrtc::Vp8Encoder::Settings{});
  std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2);
  std::vector<media::Vp8Frame> frames;
  store->reserve(count);
  for (int k = 0; k < count; ++k) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) picture[y * kWidth + x] = static_cast<uint8_t>(x + y + 4 * k);
    }
    std::fill(picture.begin() + kWidth * kHeight, picture.end(), 128);
    media::I420Picture planes;
    planes.width = kWidth;
    planes.height = kHeight;
    planes.planes[0] = picture.data();
    planes.planes[1] = picture.data() + kWidth * kHeight;
    planes.planes[2] = planes.planes[1] + kWidth * kHeight / 4;
    planes.strides[0] = kWidth;
    planes.strides[1] = planes.strides[2] = kWidth / 2;
    webrtc::Vp8Encoder::Output output;
    std::string error;
    EXPECT_EQ(encoder.Encode(planes, 40 * k, false, &output, &error), webrtc::Vp8Encoder::Outcome::kEncoded)
        << error;
    store->push_back(output.data);
    media::Vp8Frame frame;
    frame.data = store->back().data();
    frame.size = store->back().size();
    frame.key_frame = output.key_frame;
    frame.time_ns = 40 * k * kMillisecond;
    frame.width = kWidth;
    frame.height = kHeight;
    frames.push_back(frame);
  }
  return frames;
}

TEST(WebmWriter, FramesAsTheyComeMakeAFileThatPlays) {
  OutputFolder out("webm_writer_test");
  const std::string path = out / "frames.webm";
  std::vector<std::vector<uint8_t>> store;
  std::vector<media::Vp8Frame> frames = CodedFrames(25, &store);
  ASSERT_TRUE(frames.front().key_frame);
  // A source's clock that stood still once: the file's times still go forward.
  frames[10].time_ns = frames[9].time_ns;

  media::WebmWriter writer;
  std::string error;
  ASSERT_TRUE(writer.Open(path, &error)) << error;
  // A delta frame before any key frame refers to nothing the file holds.
  EXPECT_EQ(writer.Write(frames[1], &error), media::WebmWriter::Written::kSkipped);
  for (const media::Vp8Frame& frame : frames) {
    ASSERT_EQ(writer.Write(frame, &error), media::WebmWriter::Written::kWritten) << error;
  }
  EXPECT_EQ(writer.frames(), 25u);
  ASSERT_TRUE(writer.Close(&error)) << error;
  EXPECT_EQ(writer.Write(frames[0], &error), media::WebmWriter::Written::kSkipped) << "written after Close";

  if (!HaveFfprobe()) GTEST_SKIP() << "ffprobe (Debian's ffmpeg) is not installed";
  ExpectPlayableVp8(path, kWidth, kHeight, 25, 24 * 0.040);
}

TEST(WebmWriter, AFileThatCannotBeCreatedSaysWhy) {
  OutputFolder out("webm_writer_test");
  std::ofstream(out / "plain_file") << "x";
  const std::string path = out / "plain_file" + "/below.webm";
  // The system's own reason for that path: "Not a directory" on Linux, "No
  // such file or directory" from Windows' C runtime.
  errno = 0;
  std::FILE* probe = std::fopen(path.c_str(), "wb");
  const std::string reason = std::strerror(errno);
  const bool created = probe != nullptr;
  if (created) std::fclose(probe);
  ASSERT_FALSE(created) << path << " could be created";
  media::WebmWriter writer;
  std::string error;
  EXPECT_FALSE(writer.Open(path, &error));
  EXPECT_NE(error.find("cannot open "), std::string::npos) << error;
  EXPECT_NE(error.find(reason), std::string::npos) << error << " (expected: " << reason << ")";
}

// Nothing to play: the file stays, empty, and closing it is no failure.
TEST(WebmWriter, ARecordingWithoutFramesStaysEmpty) {
  OutputFolder out("webm_writer_test");
  const std::string path = out / "none.webm";
  media::WebmWriter writer;
  std::string error;
  ASSERT_TRUE(writer.Open(path, &error)) << error;
  EXPECT_TRUE(writer.Close(&error)) << error;
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(writer.frames(), 0u);
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

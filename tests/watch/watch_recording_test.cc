// vexa-watch's .y4m recording of a stream whose pictures change size.
#include "watch/watch_recording.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace talvor {
namespace vexa {
namespace test {
namespace {

// A flat I420 picture of one luma value, in memory of its own.
struct FlatPicture {
  FlatPicture(int width, int height, uint8_t luma)
      : memory(static_cast<size_t>(width) * height * 3 / 2, 128) {
    std::fill(memory.begin(), memory.begin() + static_cast<long>(width) * height, luma);
    picture.width = width;
    picture.height = height;
    picture.planes[0] = memory.data();
    picture.planes[1] = memory.data() + static_cast<size_t>(width) * height;
    picture.planes[2] = picture.planes[1] + static_cast<size_t>(width / 2) * (height / 2);
    picture.strides[0] = width;
    picture.strides[1] = width / 2;
    picture.strides[2] = width / 2;
  }
  std::vector<uint8_t> memory;
  media::I420Picture picture;
};

// A share in motion mode sends smaller pictures when its content costs
// more: the file keeps the first size, and every picture is in it, the
// smaller ones scaled up (a y4m file cannot change size; they used to be
// left out, so a recording of such a share ended at the first change).
TEST(WatchRecordingTest, APictureOfAnotherSizeIsScaledToTheFilesSize) {
  const std::string path = "/tmp/vexa_watch_recording_" + std::to_string(getpid()) + ".y4m";
  std::remove(path.c_str());
  watch::WatchRecording recording;
  std::string error;
  ASSERT_TRUE(recording.Open(path, 30, &error)) << error;
  const FlatPicture large(64, 32, 200);
  const FlatPicture small(32, 16, 40);
  recording.OnPicture(large.picture);
  recording.OnPicture(small.picture);
  recording.OnPicture(large.picture);
  ASSERT_TRUE(recording.Close(&error)) << error;
  EXPECT_EQ(recording.frames(), 3u);
  EXPECT_EQ(recording.scaled_frames(), 1u);

  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  const std::string header = "YUV4MPEG2 W64 H32 ";
  ASSERT_EQ(bytes.compare(0, header.size(), header), 0) << bytes.substr(0, 40);
  const size_t frame = std::string("FRAME\n").size() + 64 * 32 * 3 / 2;
  const size_t start = bytes.find('\n') + 1;
  ASSERT_EQ(bytes.size(), start + 3 * frame);
  // The scaled picture keeps its content: its middle luma is the small one's.
  const size_t middle = start + frame + 6 + 16 * 64 + 32;
  EXPECT_EQ(static_cast<uint8_t>(bytes[middle]), 40);
  EXPECT_EQ(static_cast<uint8_t>(bytes[start + 2 * frame + 6 + 16 * 64 + 32]), 200);
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

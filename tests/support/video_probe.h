// What ffprobe (Debian's ffmpeg) reads in a recording: the first video
// stream's codec, size, pixel format and decoded frame count, and the file's
// duration; and the check that a WebM recording plays. Under Wine the
// Linux ffprobe reads the files of the Windows test program (linux_tool.h).
// Header-only: the users link GoogleTest, nlohmann_json and
// vexa_test_support.
#ifndef TESTS_SUPPORT_VIDEO_PROBE_H_
#define TESTS_SUPPORT_VIDEO_PROBE_H_

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/linux_tool.h"

namespace talvor {
namespace vexa {
namespace test {

inline const char* const kFfprobePath = "/usr/bin/ffprobe";

struct ProbedVideo {
  bool read = false;  // ffprobe read the file and found a video stream
  std::string codec;
  int width = 0;
  int height = 0;
  std::string pixel_format;
  long frames = -1;    // decoded, counted one by one
  double seconds = -1;  // the container's duration
  std::string said;   // ffprobe's output, for a failure message
};

inline bool HaveFfprobe() { return HaveLinuxTool(kFfprobePath); }

// Decodes the whole file (bounded by a minute).
inline ProbedVideo ProbeVideo(const std::string& path) {
  ProbedVideo video;
  const LinuxToolRun probe = RunLinuxTool(
      kFfprobePath,
      {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
       "stream=codec_name,width,height,pix_fmt,nb_read_frames:format=duration", "-of", "json",
       PathForLinuxTool(path)},
      std::chrono::seconds(60));
  if (!probe.ended) return video;
  video.said = probe.standard_output + probe.standard_error;
  const nlohmann::json out = nlohmann::json::parse(probe.standard_output, nullptr, false);
  if (probe.exit_code != 0 || !out.is_object() || !out.contains("streams") || out["streams"].empty()) {
    return video;
  }
  const nlohmann::json& stream = out["streams"][0];
  video.read = true;
  video.codec = stream.value("codec_name", "");
  video.width = stream.value("width", 0);
  video.height = stream.value("height", 0);
  video.pixel_format = stream.value("pix_fmt", "");
  video.frames = std::strtol(stream.value("nb_read_frames", "-1").c_str(), nullptr, 10);
  video.seconds = std::strtod(out.value("format", nlohmann::json::object()).value("duration", "-1").c_str(), nullptr);
  return video;
}

// Expects `path` to be a VP8 recording that a player opens: `width` x
// `height`, `frames` pictures that all decode, lasting about `seconds` (the
// time between the first and the last picture recorded, as the command
// measured it). Nothing is checked without ffprobe.
inline void ExpectPlayableVp8(const std::string& path, int width, int height, long frames, double seconds) {
  if (!HaveFfprobe()) return;
  const ProbedVideo video = ProbeVideo(path);
  ASSERT_TRUE(video.read) << "ffprobe could not read " << path << ":\n" << video.said;
  EXPECT_EQ(video.codec, "vp8");
  EXPECT_EQ(video.width, width);
  EXPECT_EQ(video.height, height);
  EXPECT_EQ(video.frames, frames);
  EXPECT_GT(video.seconds, 0.5 * seconds) << video.said;
  EXPECT_LT(video.seconds, seconds + 1.0) << video.said;
}

}  // namespace test
}  // namespace vexa
}  // namespace talvor

#endif  // TESTS_SUPPORT_VIDEO_PROBE_H_

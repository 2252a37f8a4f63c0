// Short runs of the vexa-share command: the summary counts the frames the
// engine was asked for, snapshots decode back to the test pattern, and Ctrl-C
// ends the host the orderly way.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "talvor_rtc_wrapper/vexa_test_pattern.h"
#include "tests/parent/process_probe.h"
#include "tests/support/child_process.h"
#include "tests/support/unique_name.h"

namespace {

namespace fs = std::filesystem;
namespace pattern = talvor::vexa::pattern;

constexpr auto kRunLimit = std::chrono::seconds(60);

// A fresh folder for one run's output, removed again by the destructor.
class OutputFolder {
 public:
  OutputFolder() : path_(fs::temp_directory_path() / vexa::test::UniqueName("vexa_share_test")) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~OutputFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

nlohmann::json ReadJson(const std::string& path) {
  std::ifstream file(path);
  return nlohmann::json::parse(file, nullptr, /*allow_exceptions=*/false);
}

struct Rgb {
  int r, g, b;
};

// BT.601 limited range, the matrix of libyuv's I420 to RGB conversions,
// written out here so that the check does not reuse the code under test.
Rgb ExpectedRgb(uint32_t frame, int x, int y) {
  const double luma = 1.164 * (pattern::ExpectedY(frame, x, y) - 16);
  const double u = pattern::ExpectedU(frame, x / 2, y / 2) - 128;
  const double v = pattern::ExpectedV(frame, x / 2, y / 2) - 128;
  auto clamp = [](double value) { return static_cast<int>(std::lround(std::clamp(value, 0.0, 255.0))); };
  return {clamp(luma + 1.596 * v), clamp(luma - 0.813 * v - 0.391 * u), clamp(luma + 2.018 * u)};
}

TEST(VexaShare, ShortRunCountsTheFramesAndSnapshotsShowThePattern) {
  OutputFolder out;
  const std::string json_path = out / "summary.json";
  const std::string events_path = out / "events.jsonl";
  vexa::test::ChildProcess run;
  ASSERT_TRUE(run.Start(VEXA_SHARE_PATH,
                        {"--width", "64", "--height", "48", "--fps", "0", "--frames", "12",
                         "--snapshot-every", "5", "--out", out / "png", "--json", json_path,
                         "--events", events_path, "--verify", "--quiet"},
                        vexa::test::ChildProcess::kCaptureStdout));
  ASSERT_TRUE(run.WaitForExit(kRunLimit)) << "vexa-share did not end";
  ASSERT_EQ(run.exit_code(), 0) << run.standard_output();

  const nlohmann::json summary = ReadJson(json_path);
  ASSERT_TRUE(summary.is_object()) << "no readable summary";
  EXPECT_EQ(summary["outcome"], "completed");
  EXPECT_EQ(summary["frames"], 12);
  EXPECT_EQ(summary["sequence_breaks"], 0);
  EXPECT_EQ(summary["content_errors"], 0);
  EXPECT_EQ(summary["host"]["exit_code"], 0);
  EXPECT_EQ(summary["host"]["forced"], false);
  EXPECT_NE(run.standard_output().find("frames received"), std::string::npos);

  // First (frame 0), every 5th received (frames 4 and 9) and the last (11).
  std::vector<uint64_t> numbers;
  for (const auto& snapshot : summary["snapshots"]) numbers.push_back(snapshot["frame_number"]);
  EXPECT_EQ(numbers, (std::vector<uint64_t>{0, 4, 9, 11}));

  for (const auto& snapshot : summary["snapshots"]) {
    const uint32_t frame = snapshot["frame_number"];
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    const std::string path = snapshot["path"];
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
    image.format = PNG_FORMAT_RGB;
    ASSERT_EQ(image.width, 64u);
    ASSERT_EQ(image.height, 48u);
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;

    // Away from the stamp in row 0, which does not follow the pattern.
    const int points[][2] = {{20, 0}, {17, 3}, {33, 20}, {0, 47}, {63, 47}, {40, 31}};
    for (const auto& point : points) {
      const int x = point[0];
      const int y = point[1];
      const uint8_t* pixel = &rgb[(static_cast<size_t>(y) * 64 + x) * 3];
      const Rgb expected = ExpectedRgb(frame, x, y);
      EXPECT_NEAR(pixel[0], expected.r, 3) << "red at " << x << "," << y;
      EXPECT_NEAR(pixel[1], expected.g, 3) << "green at " << x << "," << y;
      EXPECT_NEAR(pixel[2], expected.b, 3) << "blue at " << x << "," << y;
    }
  }

  // The event log holds one JSON object per line, among them the capture's end.
  std::ifstream events(events_path);
  std::string line;
  bool saw_capture_started = false;
  while (std::getline(events, line)) {
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(event.is_object()) << line;
    if (event["event"] == "onScreenCaptureStarted") saw_capture_started = true;
  }
  EXPECT_TRUE(saw_capture_started);
}

TEST(VexaShare, CtrlCStopsTheHostTheOrderlyWay) {
  OutputFolder out;
  const std::string json_path = out / "summary.json";
  const std::string events_path = out / "events.jsonl";
  vexa::test::ChildProcess run;
  ASSERT_TRUE(run.Start(VEXA_SHARE_PATH,
                        {"--width", "64", "--height", "48", "--fps", "100", "--duration", "50",
                         "--no-snapshots", "--json", json_path, "--events", events_path,
                         "--quiet"},
                        vexa::test::ChildProcess::kCaptureStdout));
  // The command installs its handler before it starts the host: once the
  // host's first event is logged, Ctrl-C reaches the handler. The run itself
  // would last 50 s, far beyond the waits here.
  const auto logged = [&] {
    std::error_code ignored;
    return fs::file_size(events_path, ignored) > 0 && !ignored;
  };
  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  while (!logged() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(logged()) << "vexa-share logged no event of its host";
  if (!vexa::test::InterruptProcess(run.pid())) GTEST_SKIP() << "no Ctrl-C for one process here";
  ASSERT_TRUE(run.WaitForExit(kRunLimit)) << "vexa-share ignored Ctrl-C";
  EXPECT_EQ(run.exit_code(), 130) << run.standard_output();

  const nlohmann::json summary = ReadJson(json_path);
  ASSERT_TRUE(summary.is_object());
  EXPECT_EQ(summary["outcome"], "interrupted");
  EXPECT_EQ(summary["host"]["exit_code"], 0);
  EXPECT_EQ(summary["host"]["forced"], false);
  EXPECT_EQ(summary["host"]["ended_on_its_own"], false);
  EXPECT_TRUE(vexa::test::ProcessIsGone(summary["host"]["pid"].get<int64_t>()));
}

// Option combinations that cannot work end as usage errors (status 2)
// before any host starts.
TEST(VexaShare, PatternChoicesThatCannotWorkAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"--pattern", "blocks", "--source", "screen"},  // the screen is shared as it is
      {"--pattern", "blocks", "--verify"},            // --verify reads the ramp's stamp
      {"--pattern", "dots"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments[1] + " " + (arguments.size() > 2 ? arguments[2] : ""));
    vexa::test::ChildProcess run;
    ASSERT_TRUE(run.Start(VEXA_SHARE_PATH, arguments, vexa::test::ChildProcess::kCaptureStdout));
    ASSERT_TRUE(run.WaitForExit(kRunLimit)) << "vexa-share did not end";
    EXPECT_EQ(run.exit_code(), 2) << run.standard_output();
  }
}

}  // namespace

// vexa-share --preview on a real desktop (Linux: an Xvfb the test starts on
// a display number it picks itself; Windows: the desktop the test runs on):
// the window shows the frame's colours at the right places, and closing it
// ends the host the orderly way.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/parent/pattern_rgb.h"
#include "tests/parent/preview_probe.h"
#include "tests/parent/process_probe.h"
#include "tests/support/launched_child.h"
#include "tests/support/run_output.h"
#include "tests/support/scoped_environment.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

constexpr auto kWait = std::chrono::seconds(30);

// Whether the window shows some frame of the pattern: for the frame number
// that fits best, every sampled pixel is within a tolerance of its colour.
// The samples spread over the picture, so that a shifted, mirrored or
// scaled picture does not fit.
bool ShowsThePattern(PreviewProbe& probe, std::string* seen) {
  const std::vector<Point> points = {{20, 5}, {100, 30}, {150, 110}, {5, 100}, {81, 60}, {37, 91}};
  std::vector<Rgb> colours;
  if (!probe.Read(points, &colours)) {
    *seen = "no image";
    return false;
  }
  constexpr int kTolerance = 8;
  int best_error = 1000;
  for (uint32_t frame = 0; frame < 256; ++frame) {
    int worst = 0;
    for (size_t i = 0; i < points.size(); ++i) {
      const Rgb expected = ExpectedRgb(frame, points[i].x, points[i].y);
      worst = std::max({worst, std::abs(colours[i].r - expected.r),
                        std::abs(colours[i].g - expected.g), std::abs(colours[i].b - expected.b)});
    }
    best_error = std::min(best_error, worst);
  }
  *seen = "largest colour difference " + std::to_string(best_error);
  return best_error <= kTolerance;
}

TEST(VexaSharePreview, WindowShowsTheFramesAndClosingItEndsTheHostInOrder) {
  if (PreviewProbe::DesktopFromEnvironment() && !std::filesystem::exists("/usr/bin/Xvfb")) {
    GTEST_SKIP() << "Xvfb is not installed";
  }
  PreviewProbe probe;
  std::string error;
  ASSERT_TRUE(probe.Open(320, 240, &error)) << error;

  const OutputFolder folder("vexa_preview");
  const std::string json_path = folder / "summary.json";
  // A window of exactly the frame's size, so that pixels map one to one; a
  // slow rate, so that the picture stays put while it is read.
  // In a sanitizer build, LeakSanitizer would fail the command at its exit
  // for what SDL's desktop libraries (libdbus, the loader's buffers for the
  // video drivers it probes) keep to the end of the process; the other
  // vexa-share tests still check the command's own memory.
  ScopedEnvironment leak_check("LSAN_OPTIONS", "detect_leaks=0");
  LaunchedChild run;
  ASSERT_TRUE(run.Start(
      VEXA_SHARE_PATH,
      {"--width", "160", "--height", "120", "--fps", "10", "--duration", "60", "--preview",
       "--no-snapshots", "--out", folder / "out", "--json", json_path, "--quiet"},
      LaunchedChild::kCollectOutput));

  bool found = false;
  bool shown = false;
  std::string seen = "no window";
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!shown && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int width = 0;
    int height = 0;
    if (!probe.FindShown("vexa-share", &width, &height)) continue;
    found = true;
    ASSERT_EQ(width, 160);
    ASSERT_EQ(height, 120);
    shown = ShowsThePattern(probe, &seen);
  }
  EXPECT_TRUE(shown) << seen;
  ASSERT_TRUE(found) << "no preview window appeared";

  probe.CloseWindow();
  ASSERT_TRUE(run.WaitForExit(kWait)) << "closing the window did not end the run";
  EXPECT_EQ(run.exit_code(), 0) << run.standard_error();

  const nlohmann::json summary = ReadJson(json_path);
  ASSERT_TRUE(summary.is_object()) << run.standard_output();
  EXPECT_EQ(summary["outcome"], "window closed");
  EXPECT_EQ(summary["host"]["exit_code"], 0);
  EXPECT_EQ(summary["host"]["forced"], false);
  EXPECT_EQ(summary["host"]["ended_on_its_own"], false);
  EXPECT_GT(summary["preview"]["frames_shown"].get<int>(), 0);
  EXPECT_TRUE(ProcessIsGone(summary["host"]["pid"].get<int64_t>()));
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

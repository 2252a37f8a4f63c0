// The captured area and frame size that every screen source chooses from a
// request and the screen's geometry, on screens with and without a negative
// origin (a Windows virtual screen starts left of its primary monitor).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/capture_area.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

using namespace ::talvor::vexa::rtc;

// Two monitors side by side; the primary one starts at 0.
const CaptureArea kScreen{-1920, 0, 3840, 1080};
const std::vector<MonitorInfo> kMonitors = {{"left", {-1920, 0, 1920, 1080}},
                                            {"right", {0, 0, 1920, 1080}},
                                            {"beyond", {1000, 0, 1920, 1080}}};

ScreenRequest Request(int monitor, std::vector<int> region = {}, int width = 0, int height = 0) {
  ScreenRequest request;
  request.monitor = monitor;
  request.has_region = !region.empty();
  if (request.has_region) request.region = {region[0], region[1], region[2], region[3]};
  request.width = width;
  request.height = height;
  return request;
}

TEST(CaptureLayoutTest, ChoosesTheAreaAndSizeOrSaysWhyNot) {
  struct Case {
    const char* what;
    ScreenRequest request;
    CaptureArea area;  // expected; width 0: refused
    int width, height;
    const char* name_or_error;
  };
  const std::vector<Case> cases = {
      {"whole screen", Request(-1), kScreen, 3840, 1080, ""},
      {"odd region, scaled", Request(-1, {1, 2, 101, 51}, 640, 360), {-1919, 2, 100, 50}, 640, 360,
       ""},
      {"monitor", Request(1), {0, 0, 1920, 1080}, 1920, 1080, "right"},
      {"region on a monitor left of 0", Request(0, {10, 20, 100, 50}), {-1910, 20, 100, 50}, 100, 50,
       "left"},
      {"monitor past the screen", Request(2), {}, 0, 0, "reaches past the screen"},
      {"monitor that does not exist", Request(3), {}, 0, 0, "monitor 3 does not exist"},
      {"region past the monitor", Request(1, {1900, 0, 21, 10}), {}, 0, 0,
       "does not lie inside monitor 1 (right)"},
      {"region of one pixel", Request(-1, {0, 0, 1, 1}), {}, 0, 0, "smaller than 2x2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureLayout layout(c.request);
    std::string error;
    bool changed = false;
    const bool chosen = layout.Choose(kScreen, kMonitors, &changed, &error);
    ASSERT_EQ(chosen, c.area.width != 0) << error;
    if (!chosen) {
      EXPECT_NE(error.find(c.name_or_error), std::string::npos) << error;
      continue;
    }
    EXPECT_TRUE(changed);
    const CaptureDescription description = layout.Describe();
    EXPECT_EQ(description.source, "screen");
    EXPECT_EQ(description.area, c.area);
    EXPECT_EQ(description.width, c.width);
    EXPECT_EQ(description.height, c.height);
    EXPECT_EQ(description.monitor, c.request.monitor);
    EXPECT_EQ(description.monitor_name, c.name_or_error);
  }
}

// Chosen again after screen changes: a new area only when it differs, the
// frame size follows it unless the request fixed the size, and a choice that
// fails keeps the last one.
TEST(CaptureLayoutTest, ChoosingAgainFollowsTheScreen) {
  CaptureLayout whole(Request(-1));
  CaptureLayout scaled(Request(-1, {}, 640, 360));
  std::string error;
  bool changed = false;
  for (CaptureLayout* layout : {&whole, &scaled}) {
    ASSERT_TRUE(layout->Choose({0, 0, 1280, 720}, {}, nullptr, &error)) << error;
    ASSERT_TRUE(layout->Choose({0, 0, 1280, 720}, {}, &changed, &error)) << error;
    EXPECT_FALSE(changed);
    ASSERT_TRUE(layout->Choose({0, 0, 801, 600}, {}, &changed, &error)) << error;
    EXPECT_TRUE(changed);
    EXPECT_EQ(layout->area(), (CaptureArea{0, 0, 800, 600}));
  }
  EXPECT_EQ(whole.width(), 800);
  EXPECT_EQ(whole.height(), 600);
  EXPECT_EQ(scaled.width(), 640);
  EXPECT_EQ(scaled.height(), 360);

  CaptureLayout on_monitor(Request(1));
  ASSERT_TRUE(on_monitor.Choose(kScreen, kMonitors, nullptr, &error)) << error;
  EXPECT_FALSE(on_monitor.Choose(kScreen, {kMonitors[0]}, &changed, &error));
  EXPECT_NE(error.find("monitor 1 does not exist"), std::string::npos) << error;
  EXPECT_EQ(on_monitor.area(), (CaptureArea{0, 0, 1920, 1080}));
  EXPECT_EQ(on_monitor.Describe().monitor_name, "right");
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

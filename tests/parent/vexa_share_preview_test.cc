// vexa-share --preview on a real X server (Xvfb, started by the test on a
// display number it picks itself): the window shows the frame's colours at
// the right places, and closing it ends the host the orderly way.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/parent/pattern_rgb.h"
#include "tests/parent/process_probe.h"
#include "tests/support/launched_child.h"
#include "tests/support/run_output.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/xvfb_server.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace talvor {
namespace vexa {
namespace test {
namespace {

namespace fs = std::filesystem;

constexpr auto kWait = std::chrono::seconds(30);

// Xlib's default handler ends the process on any error. A window listed by
// XQueryTree may be gone by the time its name is asked for (SDL makes and
// drops windows while it starts): that BadWindow is expected and ignored.
int IgnoreBadWindow(Display*, XErrorEvent* event) {
  if (event->error_code == BadWindow) return 0;
  std::fprintf(stderr, "X error %d (request %d)\n", event->error_code, event->request_code);
  std::abort();
}

// The top-level window whose title starts with `prefix`, or 0.
Window FindWindow(Display* display, const std::string& prefix) {
  XSetErrorHandler(IgnoreBadWindow);
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) {
    return 0;
  }
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name != nullptr) {
      if (std::string(name).rfind(prefix, 0) == 0) found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

int Shift(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// Whether the window shows some frame of the pattern: for the frame number
// that fits best, every sampled pixel is within `tolerance` of its colour.
// The samples spread over the picture, so that a shifted, mirrored or
// scaled picture does not fit.
bool ShowsThePattern(Display* display, Window window, int width, int height, std::string* seen) {
  XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) {
    *seen = "no image";
    return false;
  }
  const int points[][2] = {{20, 5}, {100, 30}, {150, 110}, {5, 100}, {81, 60}, {37, 91}};
  struct Sample {
    int x, y, r, g, b;
  };
  std::vector<Sample> samples;
  for (const auto& point : points) {
    const unsigned long pixel = XGetPixel(image, point[0], point[1]);
    samples.push_back({point[0], point[1],
                       int((pixel & image->red_mask) >> Shift(image->red_mask)),
                       int((pixel & image->green_mask) >> Shift(image->green_mask)),
                       int((pixel & image->blue_mask) >> Shift(image->blue_mask))});
  }
  XDestroyImage(image);
  constexpr int kTolerance = 8;
  int best_error = 1000;
  for (uint32_t frame = 0; frame < 256; ++frame) {
    int worst = 0;
    for (const Sample& s : samples) {
      const Rgb expected = ExpectedRgb(frame, s.x, s.y);
      worst = std::max({worst, std::abs(s.r - expected.r), std::abs(s.g - expected.g),
                        std::abs(s.b - expected.b)});
    }
    best_error = std::min(best_error, worst);
  }
  *seen = "largest colour difference " + std::to_string(best_error);
  return best_error <= kTolerance;
}

// Asks the window to close as a window manager's close button does.
void CloseWindow(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

TEST(VexaSharePreview, WindowShowsTheFramesAndClosingItEndsTheHostInOrder) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  std::string error;
  ASSERT_TRUE(server.Start(320, 240, {}, &error)) << error;

  const OutputFolder folder("vexa_preview");
  const std::string json_path = folder / "summary.json";
  // A window of exactly the frame's size, so that pixels map one to one; a
  // slow rate, so that the picture stays put while it is read.
  // In a sanitizer build, LeakSanitizer would fail the command at its exit
  // for what SDL's desktop libraries (libdbus, the loader's buffers for the
  // video drivers it probes) keep to the end of the process; the other
  // vexa-share tests still check the command's own memory.
  ScopedEnvironment display_variable("DISPLAY", server.display_name());
  ScopedEnvironment leak_check("LSAN_OPTIONS", "detect_leaks=0");
  LaunchedChild run;
  ASSERT_TRUE(run.Start(
      VEXA_SHARE_PATH,
      {"--width", "160", "--height", "120", "--fps", "10", "--duration", "60", "--preview",
       "--no-snapshots", "--out", folder / "out", "--json", json_path, "--quiet"},
      LaunchedChild::kCollectOutput));

  Display* display = XOpenDisplay(server.display_name().c_str());
  ASSERT_NE(display, nullptr) << "cannot open " << server.display_name();
  bool shown = false;
  std::string seen = "no window";
  Window window = 0;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!shown && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    window = FindWindow(display, "vexa-share");
    XWindowAttributes attributes{};
    if (window == 0 || !XGetWindowAttributes(display, window, &attributes) ||
        attributes.map_state != IsViewable) {
      continue;
    }
    ASSERT_EQ(attributes.width, 160);
    ASSERT_EQ(attributes.height, 120);
    shown = ShowsThePattern(display, window, 160, 120, &seen);
  }
  EXPECT_TRUE(shown) << seen;
  ASSERT_NE(window, 0u) << "no preview window appeared";

  CloseWindow(display, window);
  XCloseDisplay(display);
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

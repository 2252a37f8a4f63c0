// Screen capture of a real X server: each test starts its own Xvfb, draws
// flat colour blocks with plain X11 calls and checks the I420 values that the
// engine delivers at known places; cut-outs, scaling, the pointer, a moving
// window, a resize, the failure paths, damage-driven reading of a still
// screen and the capture of one window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "screen_capture_fixture.h"
#include "talvor_rtc_wrapper/vexa_rtc_engine.h"
#include "tests/support/xvfb_server.h"

// Last: Xlib's macros (None, Bool, Status...) would clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/Xatom.h>

namespace talvor {
namespace vexa {
namespace test {
namespace {

using namespace ::talvor::vexa::rtc;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 720;

// On a grey screen; the right half (x >= 640) is the monitor "right".
const std::vector<Block> kBlocks = {{100, 100, 200, 150, kRed},
                                    {700, 100, 200, 150, kGreen},
                                    {100, 400, 200, 150, kBlue},
                                    {700, 400, 200, 150, kWhite}};

unsigned long PixelOf(Rgb c) {
  return (static_cast<unsigned long>(c.r) << 16) | (static_cast<unsigned long>(c.g) << 8) |
         static_cast<unsigned long>(c.b);
}

// The test's own connection, drawing on the root window.
class Painter {
 public:
  explicit Painter(const std::string& display_name)
      : display_(XOpenDisplay(display_name.c_str())) {}
  ~Painter() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  Display* display() { return display_; }
  Window root() { return DefaultRootWindow(display_); }

  void Fill(int x, int y, int width, int height, Rgb colour) {
    GC gc = XCreateGC(display_, root(), 0, nullptr);
    XSetForeground(display_, gc, PixelOf(colour));
    XFillRectangle(display_, root(), gc, x, y, static_cast<unsigned>(width),
                   static_cast<unsigned>(height));
    XFreeGC(display_, gc);
    XSync(display_, False);
  }
  void DrawBlocks() {
    Fill(0, 0, kScreenWidth, kScreenHeight, kGrey);
    for (const Block& block : kBlocks) Fill(block.x, block.y, block.width, block.height, block.colour);
  }
  // A solid white 16x16 pointer with its hot spot at the top left corner.
  void UseWhiteSquareCursor() {
    static const char bits[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    Pixmap shape = XCreateBitmapFromData(display_, root(), bits, 16, 16);
    XColor white{};
    white.red = white.green = white.blue = 0xffff;
    XColor black{};
    Cursor cursor = XCreatePixmapCursor(display_, shape, shape, &white, &black, 0, 0);
    XDefineCursor(display_, root(), cursor);
    XFreePixmap(display_, shape);
    XSync(display_, False);
  }
  void MovePointer(int x, int y) {
    XWarpPointer(display_, None, root(), 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }
  // Index of the monitor called `name` in the list the server reports.
  int MonitorIndex(const std::string& name) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display_, root(), True, &count);
    int index = -1;
    for (int i = 0; i < count; ++i) {
      char* atom = XGetAtomName(display_, monitors[i].name);
      if (atom != nullptr && name == atom) index = i;
      if (atom != nullptr) XFree(atom);
    }
    if (monitors != nullptr) XRRFreeMonitors(monitors);
    return index;
  }

 private:
  Display* display_;
};

int RunXrandr(const std::string& display, std::vector<std::string> args, std::string* output) {
  args.insert(args.begin(), {"-display", display});
  return RunToEnd("/usr/bin/xrandr", args, std::chrono::seconds(10), output);
}

class X11ScreenCaptureTest : public ScreenCaptureFixture {
 protected:
  // One server for the tests that only read the screen.
  static void SetUpTestSuite() {
    shared_server_ = new XvfbServer();
    std::string error;
    if (!shared_server_->Start(kScreenWidth, kScreenHeight, {}, &error)) {
      shared_error_ = error;
      return;
    }
    shared_painter_ = new Painter(shared_server_->display_name());
    if (!shared_painter_->ok()) {
      shared_error_ = "cannot open " + shared_server_->display_name();
      return;
    }
    shared_painter_->DrawBlocks();
    // Two monitors side by side, besides the screen's own.
    const std::string& name = shared_server_->display_name();
    std::string output;
    if (RunXrandr(name, {"--setmonitor", "left", "640/169x720/190+0+0", "none"}, &output) != 0 ||
        RunXrandr(name, {"--setmonitor", "right", "640/169x720/190+640+0", "none"}, &output) != 0) {
      shared_error_ = "xrandr --setmonitor failed: " + output;
    }
  }
  static void TearDownTestSuite() {
    delete shared_painter_;
    shared_painter_ = nullptr;
    delete shared_server_;
    shared_server_ = nullptr;
  }

  // Starts a screen capture of `display` with the extra keys of `params`.
  int StartScreen(const std::string& display, nlohmann::json params) {
    params["display"] = display;
    return ScreenCaptureFixture::StartScreen(std::move(params));
  }

  // How the frames of the running capture were read (QueryState's "grabs").
  nlohmann::json Grabs() {
    if (Call(ApiTypeEngine::kQueryState, "") != 0) return nlohmann::json::object();
    return nlohmann::json::parse(result_).value("grabs", nlohmann::json::object());
  }
  // Waits, frame by frame, until `done` holds for the grab counts; false
  // when it does not within the frames of kWaitLimit.
  bool WaitForGrabs(const std::function<bool(const nlohmann::json&)>& done,
                    nlohmann::json* grabs) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    Picture picture;
    while (std::chrono::steady_clock::now() < deadline) {
      *grabs = Grabs();
      if (done(*grabs)) return true;
      if (!frames_.WaitFor([](const Picture&) { return true; }, &picture, frames_.count())) break;
    }
    *grabs = Grabs();
    return done(*grabs);
  }

  static XvfbServer* shared_server_;
  static Painter* shared_painter_;
  static std::string shared_error_;
};

XvfbServer* X11ScreenCaptureTest::shared_server_ = nullptr;
Painter* X11ScreenCaptureTest::shared_painter_ = nullptr;
std::string X11ScreenCaptureTest::shared_error_;

#define REQUIRE_SHARED_SERVER() ASSERT_TRUE(shared_error_.empty()) << shared_error_

struct Probe {
  int x, y;
  Rgb colour;
};

// Whole screen, scaled, an odd region, a monitor and a region on a monitor:
// the frame's size and its colours at known places.
TEST_F(X11ScreenCaptureTest, CutOutsAndScalingShowTheDrawnBlocks) {
  REQUIRE_SHARED_SERVER();
  const int right = shared_painter_->MonitorIndex("right");
  ASSERT_GE(right, 0) << "monitor 'right' not reported";
  struct Case {
    const char* what;
    nlohmann::json params;
    int width, height;
    std::vector<int> area;
    std::vector<Probe> probes;
  };
  const std::vector<Case> cases = {
      {"whole screen", nlohmann::json::object(), 1280, 720, {0, 0, 1280, 720},
       {{200, 175, kRed}, {800, 175, kGreen}, {200, 475, kBlue}, {800, 475, kWhite},
        {640, 60, kGrey}, {1279, 719, kGrey}}},
      {"scaled to 640x360", {{"width", 640}, {"height", 360}}, 640, 360, {0, 0, 1280, 720},
       {{100, 87, kRed}, {400, 87, kGreen}, {100, 237, kBlue}, {400, 237, kWhite},
        {320, 30, kGrey}}},
      {"odd region rounded down", {{"region", {650, 50, 301, 201}}}, 300, 200,
       {650, 50, 300, 200}, {{150, 125, kGreen}, {10, 10, kGrey}, {249, 199, kGreen}}},
      {"monitor", {{"monitor", right}}, 640, 720, {640, 0, 640, 720},
       {{160, 175, kGreen}, {160, 475, kWhite}, {600, 300, kGrey}}},
      {"region on a monitor", {{"monitor", right}, {"region", {50, 350, 300, 200}}}, 300, 200,
       {690, 350, 300, 200}, {{110, 125, kWhite}, {5, 5, kGrey}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events_.Clear();
    nlohmann::json params = c.params;
    params["cursor"] = false;
    ASSERT_EQ(StartScreen(shared_server_->display_name(), params), 0) << result_;
    const nlohmann::json started = StartedEvent();
    EXPECT_EQ(started.value("source", ""), "screen");
    EXPECT_EQ(started.value("backend", ""), "mit-shm");
    EXPECT_EQ(started.value("width", 0), c.width);
    EXPECT_EQ(started.value("height", 0), c.height);
    EXPECT_EQ(started.value("area", std::vector<int>{}), c.area);
    if (c.params.contains("monitor")) {
      EXPECT_EQ(started.value("monitor_name", ""), "right");
    }
    Picture picture;
    const int before = frames_.count();
    const bool found = frames_.WaitFor(
        [&](const Picture& p) { return p.width == c.width && p.height == c.height; }, &picture,
        before);
    ASSERT_TRUE(found) << "last frame " << picture.width << "x" << picture.height;
    for (const Probe& probe : c.probes) {
      EXPECT_EQ(picture.Check(probe.x, probe.y, probe.colour), "");
    }
    ASSERT_EQ(Call(ApiTypeEngine::kStopScreenCapture, ""), 0);
  }
  EXPECT_EQ(frames_.bad_layouts(), 0);
}

// The pointer is drawn where it is, and only when asked for.
TEST_F(X11ScreenCaptureTest, CursorIsDrawnOnlyWhenAsked) {
  REQUIRE_SHARED_SERVER();
  shared_painter_->UseWhiteSquareCursor();
  shared_painter_->MovePointer(150, 125);  // inside the red block
  for (const bool cursor : {true, false}) {
    SCOPED_TRACE(cursor ? "cursor on" : "cursor off");
    events_.Clear();
    ASSERT_EQ(StartScreen(shared_server_->display_name(), {{"cursor", cursor}}), 0) << result_;
    EXPECT_EQ(StartedEvent().value("cursor", !cursor), cursor);
    Picture picture;
    ASSERT_TRUE(frames_.WaitFor([](const Picture& p) { return p.width == kScreenWidth; }, &picture,
                                frames_.count()));
    EXPECT_EQ(picture.Check(158, 133, cursor ? kWhite : kRed), "");
    EXPECT_EQ(picture.Check(170, 145, kRed), "");  // beside the 16x16 pointer
    ASSERT_EQ(Call(ApiTypeEngine::kStopScreenCapture, ""), 0);
  }
  shared_painter_->MovePointer(1270, 710);
}

// Frames follow the screen: a window moved while capturing shows at its new
// place, and the old place shows what is beneath it again.
TEST_F(X11ScreenCaptureTest, MovedWindowShowsAtItsNewPlace) {
  REQUIRE_SHARED_SERVER();
  Display* display = shared_painter_->display();
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = PixelOf(kMagenta);
  const Window window = XCreateWindow(
      display, shared_painter_->root(), 400, 300, 100, 80, 0, CopyFromParent, InputOutput,
      CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, window);
  XSync(display, False);
  ASSERT_EQ(StartScreen(shared_server_->display_name(), {{"cursor", false}}), 0) << result_;
  Picture picture;
  EXPECT_TRUE(frames_.WaitFor(
      [](const Picture& p) { return p.Check(450, 340, kMagenta).empty(); }, &picture))
      << picture.Check(450, 340, kMagenta);
  XMoveWindow(display, window, 1000, 600);
  XSync(display, False);
  EXPECT_TRUE(frames_.WaitFor(
      [](const Picture& p) {
        return p.Check(1050, 640, kMagenta).empty() && !p.Check(450, 340, kMagenta).empty();
      },
      &picture))
      << picture.Check(1050, 640, kMagenta);
  ASSERT_EQ(Call(ApiTypeEngine::kStopScreenCapture, ""), 0);
  XDestroyWindow(display, window);
  shared_painter_->DrawBlocks();
}

// Requests that cannot be met: the call's result, an onError event with the
// same code, and no capture running.
TEST_F(X11ScreenCaptureTest, RefusedRequestsRaiseErrorsAndStartNothing) {
  REQUIRE_SHARED_SERVER();
  // A display number that no server has.
  std::string free_display;
  for (int number = 6900; number < 7000 && free_display.empty(); ++number) {
    if (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) != 0) {
      free_display = ":" + std::to_string(number);
    }
  }
  const std::string& good = shared_server_->display_name();
  struct Case {
    const char* what;
    std::string display;
    nlohmann::json params;
    int code;
    const char* message_part;
  };
  const std::vector<Case> cases = {
      {"no display", free_display, nlohmann::json::object(), kVexaResultCaptureFailed,
       "cannot open X display"},
      {"monitor index too high", good, {{"monitor", 99}}, kVexaResultInvalidParams,
       "monitor 99 does not exist"},
      {"region past the right edge", good, {{"region", {1000, 0, 281, 10}}},
       kVexaResultInvalidParams, "does not lie inside the screen"},
      {"region at a negative place", good, {{"region", {-1, 0, 10, 10}}},
       kVexaResultInvalidParams, "does not lie inside"},
      {"empty region", good, {{"region", {0, 0, 0, 10}}}, kVexaResultInvalidParams,
       "does not lie inside"},
      {"region past a monitor", good, {{"monitor", 0}, {"region", {600, 0, 100, 10}}},
       kVexaResultInvalidParams, "does not lie inside monitor 0"},
      {"region of three values", good, {{"region", {0, 0, 10}}}, kVexaResultInvalidParams,
       "region must be an array of 4"},
      {"odd width", good, {{"width", 641}}, kVexaResultInvalidParams, "must be even"},
      {"unknown source", good, {{"source", "camera"}}, kVexaResultInvalidParams,
       "source must be"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events_.Clear();
    nlohmann::json params = c.params;
    params["display"] = c.display;
    if (!params.contains("source")) params["source"] = "screen";
    EXPECT_EQ(Call(ApiTypeEngine::kStartScreenCapture, params.dump()), c.code) << result_;
    EXPECT_NE(std::string(result_).find(c.message_part), std::string::npos) << result_;
    const auto errors = events_.WaitForNamed(kEventError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(errors[0].data).value("code", 0), c.code);
    EXPECT_TRUE(events_.Named(kEventScreenCaptureStarted).empty());
    EXPECT_FALSE(Capturing());
  }
  // "auto" without a display runs the pattern and says why.
  events_.Clear();
  ASSERT_EQ(Call(ApiTypeEngine::kStartScreenCapture,
                 nlohmann::json({{"source", "auto"}, {"display", free_display}, {"width", 64},
                                 {"height", 32}, {"frames", 2}})
                     .dump()),
            0)
      << result_;
  const nlohmann::json started = StartedEvent();
  EXPECT_EQ(started.value("source", ""), "pattern");
  EXPECT_NE(started.value("fallback", "").find("cannot open X display"), std::string::npos);
  // "auto" with a display runs the screen.
  events_.Clear();
  ASSERT_EQ(Call(ApiTypeEngine::kStartScreenCapture,
                 nlohmann::json({{"source", "auto"}, {"display", good}, {"frames", 1}}).dump()),
            0);
  EXPECT_EQ(StartedEvent().value("source", ""), "screen");
}

// The array form takes the new keys after the first four.
TEST_F(X11ScreenCaptureTest, ArrayModeTakesTheKeysInTheirOrder) {
  REQUIRE_SHARED_SERVER();
  SetJsonParameterMode(JsonParameterMode::kArray);
  const nlohmann::json params = {0, 0, 60, 0, "screen", shared_server_->display_name(), nullptr,
                                 nlohmann::json::array({650, 50, 300, 200}), false};
  ASSERT_EQ(Call(ApiTypeEngine::kStartScreenCapture, params.dump()), 0) << result_;
  const nlohmann::json started = StartedEvent();
  EXPECT_EQ(started.value("area", std::vector<int>{}), (std::vector<int>{650, 50, 300, 200}));
  EXPECT_EQ(started.value("cursor", true), false);
  Picture picture;
  ASSERT_TRUE(frames_.WaitFor([](const Picture& p) { return p.width == 300; }, &picture));
  EXPECT_EQ(picture.Check(150, 125, kGreen), "");
}

// A screen that changes size while capturing: an event with the new size,
// then frames of it.
TEST_F(X11ScreenCaptureTest, ResizeDuringCaptureGivesFramesOfTheNewSize) {
  XvfbServer server;
  std::string error;
  ASSERT_TRUE(server.Start(kScreenWidth, kScreenHeight, {}, &error)) << error;
  Painter painter(server.display_name());
  ASSERT_TRUE(painter.ok());
  painter.DrawBlocks();
  std::string output;
  ASSERT_EQ(RunXrandr(server.display_name(),
                      {"--newmode", "640x480", "25.175", "640", "656", "752", "800", "480", "490",
                       "492", "525"},
                      &output),
            0)
      << output;
  ASSERT_EQ(RunXrandr(server.display_name(), {"--addmode", "screen", "640x480"}, &output), 0)
      << output;

  ASSERT_EQ(StartScreen(server.display_name(), {{"cursor", false}}), 0) << result_;
  Picture picture;
  ASSERT_TRUE(frames_.WaitFor([](const Picture& p) { return p.width == kScreenWidth; }, &picture));
  ASSERT_EQ(RunXrandr(server.display_name(), {"--output", "screen", "--mode", "640x480"}, &output),
            0)
      << output;
  const auto resized = events_.WaitForNamed(kEventScreenCaptureResized);
  ASSERT_EQ(resized.size(), 1u);
  const nlohmann::json now = nlohmann::json::parse(resized[0].data);
  EXPECT_EQ(now.value("width", 0), 640);
  EXPECT_EQ(now.value("height", 0), 480);
  EXPECT_EQ(now.value("area", std::vector<int>{}), (std::vector<int>{0, 0, 640, 480}));
  // The server clears a resized screen: draw again, and look for it.
  painter.DrawBlocks();
  EXPECT_TRUE(frames_.WaitFor(
      [](const Picture& p) {
        return p.width == 640 && p.height == 480 && p.Check(200, 175, kRed).empty();
      },
      &picture))
      << picture.width << "x" << picture.height << " " << picture.Check(200, 175, kRed);
  EXPECT_TRUE(Capturing());
  EXPECT_TRUE(events_.Named(kEventError).empty());
  ASSERT_EQ(Call(ApiTypeEngine::kStopScreenCapture, ""), 0);
  EXPECT_EQ(frames_.bad_layouts(), 0);
}

// The X server dies while capturing: an error event, the run ends, the
// engine goes on answering and captures again.
TEST_F(X11ScreenCaptureTest, ServerKilledMidCaptureEndsTheRunOnly) {
  XvfbServer server;
  std::string error;
  ASSERT_TRUE(server.Start(640, 480, {}, &error)) << error;
  ASSERT_EQ(StartScreen(server.display_name(), {}), 0) << result_;
  Picture picture;
  ASSERT_TRUE(frames_.WaitFor([](const Picture&) { return true; }, &picture, 3));
  server.Kill();
  const auto stopped = events_.WaitForNamed(kEventScreenCaptureStopped);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(stopped[0].data).value("reason", ""), "error");
  const auto errors = events_.Named(kEventError);
  ASSERT_EQ(errors.size(), 1u);
  const nlohmann::json error_data = nlohmann::json::parse(errors[0].data);
  EXPECT_EQ(error_data.value("code", 0), kVexaResultCaptureFailed);
  EXPECT_NE(error_data.value("message", "").find("was lost"), std::string::npos)
      << error_data.dump();
  EXPECT_FALSE(Capturing());
  EXPECT_EQ(Call(ApiTypeEngine::kEcho, ""), 0);
  ASSERT_EQ(Call(ApiTypeEngine::kStopScreenCapture, ""), 0);
  EXPECT_STREQ(result_, "screen capture was not running");
  events_.Clear();
  ASSERT_EQ(Call(ApiTypeEngine::kStartScreenCapture, R"({"width":64,"height":32,"frames":2})"), 0);
  EXPECT_EQ(events_.WaitForNamed(kEventScreenCaptureStopped).size(), 1u);
}

// A server without MIT-SHM: said in an error event, then XGetImage frames
// with the same content.
TEST_F(X11ScreenCaptureTest, WithoutSharedMemoryFallsBackToGetImageAndSaysSo) {
  XvfbServer server;
  std::string error;
  ASSERT_TRUE(server.Start(kScreenWidth, kScreenHeight, {"-extension", "MIT-SHM"}, &error))
      << error;
  Painter painter(server.display_name());
  ASSERT_TRUE(painter.ok());
  painter.DrawBlocks();
  ASSERT_EQ(StartScreen(server.display_name(), {{"cursor", false}}), 0) << result_;
  const auto errors = events_.WaitForNamed(kEventError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].data.find("MIT-SHM"), std::string::npos) << errors[0].data;
  EXPECT_EQ(StartedEvent().value("backend", ""), "xgetimage");
  Picture picture;
  ASSERT_TRUE(frames_.WaitFor([](const Picture&) { return true; }, &picture));
  EXPECT_EQ(picture.CheckBlocks(kBlocks), "");
}


// A still screen is not read again, yet its picture keeps coming; a change
// after the still period shows in the next frame but one at the latest (the
// frame being read while the change was drawn may miss it), read alone.
TEST_F(X11ScreenCaptureTest, DamageOnlyReadsWhatChangedAfterAStillPeriod) {
  REQUIRE_SHARED_SERVER();
  ASSERT_EQ(StartScreen(shared_server_->display_name(), {{"cursor", false}, {"fps", 20}}), 0)
      << result_;
  nlohmann::json grabs;
  ASSERT_TRUE(WaitForGrabs(
      [](const nlohmann::json& g) { return g.value("unchanged", 0) >= 5; }, &grabs))
      << grabs.dump();
  const int partial_before = grabs.value("partial", 0);
  frames_.Watch([](const Picture& p) { return p.Check(1110, 610, kMagenta).empty(); });
  shared_painter_->Fill(1100, 600, 20, 20, kMagenta);  // returns once the server has drawn it
  const int drawn_at = frames_.count();
  const int shown_at = frames_.WaitForWatched();
  ASSERT_NE(shown_at, 0) << "the change never showed";
  EXPECT_LE(shown_at, drawn_at + 2);
  ASSERT_TRUE(WaitForGrabs(
      [&](const nlohmann::json& g) { return g.value("partial", 0) > partial_before; }, &grabs))
      << grabs.dump();
  Picture picture;
  ASSERT_TRUE(frames_.WaitFor([](const Picture&) { return true; }, &picture, frames_.count()));
  EXPECT_EQ(picture.CheckBlocks(kBlocks), "");  // the rest of the picture is still there
  ASSERT_EQ(Call(ApiTypeEngine::kStopScreenCapture, ""), 0);
  shared_painter_->DrawBlocks();
  EXPECT_EQ(frames_.bad_layouts(), 0);
}

// Without any damage report the whole screen is still read now and then
// (about once a second), so that a server that misses changes is caught up.
TEST_F(X11ScreenCaptureTest, StillScreenIsReadWholeNowAndThen) {
  REQUIRE_SHARED_SERVER();
  ASSERT_EQ(StartScreen(shared_server_->display_name(), {{"cursor", false}, {"fps", 30}}), 0)
      << result_;
  nlohmann::json grabs;
  ASSERT_TRUE(WaitForGrabs([](const nlohmann::json& g) { return g.value("full", 0) >= 3; },
                           &grabs))
      << grabs.dump();
  EXPECT_EQ(grabs.value("partial", -1), 0);
  EXPECT_GT(grabs.value("unchanged", 0), grabs.value("full", 0));
  ASSERT_EQ(Call(ApiTypeEngine::kStopScreenCapture, ""), 0);
}

// A window of the tests' own on the shared server, with a title.
Window MakeWindow(Display* display, Window root, const Block& at, const char* title) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = PixelOf(at.colour);
  const Window window = XCreateWindow(display, root, at.x, at.y, static_cast<unsigned>(at.width),
                                      static_cast<unsigned>(at.height), 0, CopyFromParent,
                                      InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixel, &attributes);
  XStoreName(display, window, title);
  XMapRaised(display, window);
  XSync(display, False);
  return window;
}

void FillWindow(Display* display, Window window, int x, int y, int width, int height, Rgb colour) {
  GC gc = XCreateGC(display, window, 0, nullptr);
  XSetForeground(display, gc, PixelOf(colour));
  XFillRectangle(display, window, gc, x, y, static_cast<unsigned>(width),
                 static_cast<unsigned>(height));
  XFreeGC(display, gc);
  XSync(display, False);
}

// A window of the test's own on the shared server, driven through the
// test's own connection.
class X11TestWindow : public TestWindow {
 public:
  X11TestWindow(Display* display, Window root, const Block& at, const char* title)
      : display_(display), window_(MakeWindow(display, root, at, title)) {}
  ~X11TestWindow() override { Close(); }
  uint64_t id() const override { return window_; }
  void Fill(const Block& block) override {
    FillWindow(display_, window_, block.x, block.y, block.width, block.height, block.colour);
  }
  void Move(int x, int y) override {
    XMoveWindow(display_, window_, x, y);
    XSync(display_, False);
  }
  void Resize(int width, int height) override {
    XResizeWindow(display_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display_, False);
  }
  void Close() override {
    if (closed_) return;
    XDestroyWindow(display_, window_);
    XSync(display_, False);
    closed_ = true;
  }

 private:
  Display* display_;
  Window window_;
  bool closed_ = false;
};

// One window: by its title, covered by another window and still seen whole;
// drawn on while covered; moved; resized; closed, which ends the capture
// with its reason.
TEST_F(X11ScreenCaptureTest, WindowIsCapturedCoveredMovedResizedAndClosed) {
  REQUIRE_SHARED_SERVER();
  Display* display = shared_painter_->display();
  X11TestWindow shared(display, shared_painter_->root(), kSharedWindow, "vexa shared window");
  shared.Fill(kSharedWindowQuarter);
  X11TestWindow cover(display, shared_painter_->root(), kCoverWindow, "vexa cover");
  CheckWindowCapture(&shared, {{"display", shared_server_->display_name()}}, "");
}

// A window that cannot be found or not be captured: an error, no capture,
// never the pattern instead.
TEST_F(X11ScreenCaptureTest, WindowThatCannotBeFoundIsAnError) {
  REQUIRE_SHARED_SERVER();
  CheckWindowErrors({}, {{"display", shared_server_->display_name()}});
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

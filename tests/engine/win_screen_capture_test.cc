// Screen and window capture on Windows (run under Wine on an Xvfb desktop in
// CI). The screen: a topmost window painted with flat colour blocks is
// captured through the GDI path, and the I420 values at known places match;
// Desktop Duplication is tried first, and where it is missing (Wine) the
// fallback is taken and said. One window: read both ways, followed while it
// is covered, moved, resized and closed; one that is not there is an error.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/win_gdi.h"
#include "capture/window_source_win.h"
#include "screen_capture_fixture.h"
#include "talvor_rtc_wrapper/vexa_rtc_engine.h"
#include "tests/support/painted_window_win.h"

#include <windows.h>

namespace talvor {
namespace vexa {
namespace test {
namespace {

using namespace ::talvor::vexa::rtc;

constexpr int kWidth = 640;
constexpr int kHeight = 360;

const std::vector<Block> kBlocks = {{0, 0, 320, 180, kRed},
                                    {320, 0, 320, 180, kGreen},
                                    {0, 180, 320, 180, kBlue},
                                    {320, 180, 320, 180, kWhite}};

// Skips (or, where a desktop is required, fails) without a desktop as big as
// the test's windows need.
#define REQUIRE_DESKTOP()                                                        \
  if (GetSystemMetrics(SM_CXVIRTUALSCREEN) < 1280 ||                             \
      GetSystemMetrics(SM_CYVIRTUALSCREEN) < 720) {                              \
    if (std::getenv("VEXA_REQUIRE_SCREEN") != nullptr) FAIL() << "no desktop to capture"; \
    GTEST_SKIP() << "no desktop to capture";                                     \
  }

using WinScreenCaptureTest = ScreenCaptureFixture;

TEST_F(WinScreenCaptureTest, GdiCapturesATopmostWindowsBlocks) {
  REQUIRE_DESKTOP();
  PaintedWindow window("blocks", {0, 0, kWidth, kHeight}, kBlocks, /*topmost=*/true);
  ASSERT_TRUE(window.ok()) << "CreateWindowEx failed: " << window.create_error();

  ASSERT_EQ(StartScreen({{"region", {0, 0, kWidth, kHeight}}, {"cursor", false}, {"fps", 30}}), 0)
      << result_;
  const auto started = events_.WaitForNamed(kEventScreenCaptureStarted);
  ASSERT_EQ(started.size(), 1u);
  const nlohmann::json data = nlohmann::json::parse(started[0].data);
  EXPECT_EQ(data.value("width", 0), kWidth);
  EXPECT_EQ(data.value("height", 0), kHeight);
  const std::string backend = data.value("backend", "");
  if (backend == "gdi") {
    // The fallback is said in an error event (and a log line beside it).
    const auto errors = events_.Named(kEventError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].data.find("DXGI Desktop Duplication is not available"), std::string::npos)
        << errors[0].data;
    EXPECT_NE(errors[0].data.find("capturing with GDI"), std::string::npos);
  } else {
    EXPECT_EQ(backend, "dxgi");
  }

  // The window may take a moment to show: wait for a frame that has it.
  Picture picture;
  EXPECT_TRUE(frames_.WaitFor(
      [](const Picture& p) {
        return p.width == kWidth && p.height == kHeight && p.CheckBlocks(kBlocks).empty();
      },
      &picture))
      << "frame " << picture.width << "x" << picture.height << " "
      << (picture.width == kWidth && picture.height == kHeight ? picture.CheckBlocks(kBlocks)
                                                               : std::string());
  EXPECT_EQ(frames_.bad_layouts(), 0);
  ASSERT_EQ(Call(ApiTypeEngine::kStopScreenCapture, ""), 0);
}

// Empty when the middle of every block has its colour in `picture` (B, G, R,
// A bytes), else each mismatch.
std::string Mismatches(const DibSection& picture, const std::vector<Block>& blocks) {
  std::string out;
  for (const Block& block : blocks) {
    const uint8_t* pixel = picture.bits() +
                           static_cast<std::size_t>(block.y + block.height / 2) * picture.stride() +
                           static_cast<std::size_t>(block.x + block.width / 2) * 4;
    if (pixel[2] != block.colour.r || pixel[1] != block.colour.g || pixel[0] != block.colour.b) {
      out += " block at " + std::to_string(block.x) + "," + std::to_string(block.y) + " reads " +
             std::to_string(pixel[2]) + "," + std::to_string(pixel[1]) + "," +
             std::to_string(pixel[0]);
    }
  }
  return out;
}

// Both ways of reading a window give its own colours: PrintWindow (asked
// first) and BitBlt of its window DC (the fallback where PrintWindow fails).
TEST_F(WinScreenCaptureTest, BothWindowGrabsReadTheWindowsColours) {
  REQUIRE_DESKTOP();
  PaintedWindow window("vexa grabbed window", {100, 100, 100 + kWidth, 100 + kHeight}, kBlocks,
                       /*topmost=*/true);
  ASSERT_TRUE(window.ok()) << "CreateWindowEx failed: " << window.create_error();
  DibSection picture;
  std::string error;
  ASSERT_TRUE(picture.Create(nullptr, kWidth, kHeight, &error)) << error;
  for (const WindowGrab how : {WindowGrab::kPrintWindow, WindowGrab::kWindowDc}) {
    SCOPED_TRACE(WindowGrabName(how));
    // The window may take a moment to be painted: read until it is.
    std::string mismatch;
    for (const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;;) {
      ASSERT_TRUE(GrabWindow(window.handle(), how, picture, &error)) << error;
      mismatch = Mismatches(picture, kBlocks);
      if (mismatch.empty() || std::chrono::steady_clock::now() >= deadline) break;
      Sleep(10);
    }
    EXPECT_EQ(mismatch, "");
  }
}

// A PaintedWindow as the window capture checks drive it.
class WinTestWindow : public TestWindow {
 public:
  WinTestWindow(const char* title, const Block& at, bool topmost)
      : blocks_{{0, 0, at.width, at.height, at.colour}},
        window_(title, {at.x, at.y, at.x + at.width, at.y + at.height}, blocks_, topmost) {}
  bool ok() const { return window_.ok(); }
  DWORD create_error() const { return window_.create_error(); }
  HWND handle() const { return window_.handle(); }
  uint64_t id() const override {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window_.handle()));
  }
  void Fill(const Block& block) override {
    blocks_.push_back(block);
    window_.Paint(blocks_);
  }
  void Move(int x, int y) override { window_.Move(x, y); }
  void Resize(int width, int height) override { window_.Resize(width, height); }
  void Close() override { window_.Close(); }

 private:
  std::vector<Block> blocks_;
  PaintedWindow window_;
};

// One window by its title: covered by another window and still seen whole,
// painted anew, moved, resized, and closed, which ends the capture with its
// reason. PrintWindow is what reads it.
TEST_F(WinScreenCaptureTest, WindowIsCapturedCoveredMovedResizedAndClosed) {
  REQUIRE_DESKTOP();
  WinTestWindow shared("vexa shared window", kSharedWindow, /*topmost=*/false);
  ASSERT_TRUE(shared.ok()) << "CreateWindowEx failed: " << shared.create_error();
  shared.Fill(kSharedWindowQuarter);
  WinTestWindow cover("vexa cover", kCoverWindow, /*topmost=*/true);
  ASSERT_TRUE(cover.ok()) << "CreateWindowEx failed: " << cover.create_error();
  CheckWindowCapture(&shared, nlohmann::json::object(), "printwindow");
}

// A window that cannot be found or is not shown: an error, no capture,
// never a black share or the pattern instead.
TEST_F(WinScreenCaptureTest, WindowThatCannotBeFoundIsAnError) {
  REQUIRE_DESKTOP();
  WinTestWindow hidden("vexa hidden window", {0, 0, 64, 64, kRed}, /*topmost=*/false);
  ASSERT_TRUE(hidden.ok()) << "CreateWindowEx failed: " << hidden.create_error();
  ShowWindow(hidden.handle(), SW_HIDE);
  char hidden_id[32];
  std::snprintf(hidden_id, sizeof(hidden_id), "0x%llx",
                static_cast<unsigned long long>(hidden.id()));
  CheckWindowErrors({{"a hidden window by its id", {{"window", hidden_id}}, "is not shown"}},
                    nlohmann::json::object());
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

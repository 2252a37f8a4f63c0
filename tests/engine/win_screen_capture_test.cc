// Screen capture on Windows (run under Wine on an Xvfb desktop in CI): a
// topmost window painted with flat colour blocks is captured through the GDI
// path, and the I420 values at known places match. Desktop Duplication is
// tried first; where it is missing (Wine) the fallback is taken and said.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "screen_capture_fixture.h"
#include "talvor_rtc_wrapper/vexa_rtc_engine.h"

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

LRESULT CALLBACK PaintBlocks(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    for (const Block& block : kBlocks) {
      const RECT rect{block.x, block.y, block.x + block.width, block.y + block.height};
      HBRUSH brush = CreateSolidBrush(RGB(block.colour.r, block.colour.g, block.colour.b));
      FillRect(dc, &rect, brush);
      DeleteObject(brush);
    }
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

// A topmost borderless window at the screen's top left corner, painted with
// the blocks, owned by a thread of its own that runs its message loop.
class BlocksWindow {
 public:
  BlocksWindow() : thread_([this] { Run(); }) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, kWaitLimit, [this] { return ready_; });
  }
  ~BlocksWindow() {
    if (thread_id_ != 0) PostThreadMessageA(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  bool ok() const { return window_ != nullptr; }

 private:
  void Run() {
    thread_id_ = GetCurrentThreadId();
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = &PaintBlocks;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = "VexaCaptureTestBlocks";
    RegisterClassA(&window_class);
    window_ = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, window_class.lpszClassName, "blocks",
                              WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr, nullptr,
                              window_class.hInstance, nullptr);
    if (window_ != nullptr) {
      SetWindowPos(window_, HWND_TOPMOST, 0, 0, kWidth, kHeight, SWP_SHOWWINDOW);
      UpdateWindow(window_);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ready_ = true;
    }
    cv_.notify_all();
    MSG message;
    while (window_ != nullptr && GetMessageA(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    if (window_ != nullptr) DestroyWindow(window_);
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::atomic<DWORD> thread_id_{0};
  HWND window_ = nullptr;
  std::thread thread_;
};

using WinScreenCaptureTest = ScreenCaptureFixture;

TEST_F(WinScreenCaptureTest, GdiCapturesATopmostWindowsBlocks) {
  if (GetSystemMetrics(SM_CXVIRTUALSCREEN) < kWidth) {
    if (std::getenv("VEXA_REQUIRE_SCREEN") != nullptr) FAIL() << "no desktop to capture";
    GTEST_SKIP() << "no desktop to capture";
  }
  BlocksWindow window;
  ASSERT_TRUE(window.ok()) << "CreateWindowEx failed: " << GetLastError();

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

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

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

#include "engine_test_support.h"
#include "talvor_rtc_wrapper/vexa_rtc_engine.h"

#include <windows.h>

namespace vexa {
namespace test {
namespace {

using namespace ::talvor::vexa;
using namespace ::talvor::vexa::rtc;


constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kTolerance = 4;

struct Block {
  RECT rect;
  COLORREF colour;  // RGB()
};
const Block kBlocks[] = {{{0, 0, 320, 180}, RGB(255, 0, 0)},
                         {{320, 0, 640, 180}, RGB(0, 255, 0)},
                         {{0, 180, 320, 360}, RGB(0, 0, 255)},
                         {{320, 180, 640, 360}, RGB(255, 255, 255)}};

// BT.601 limited range, as libyuv's ARGB to I420 conversion.
void ExpectedYuv(COLORREF c, int* y, int* u, int* v) {
  const int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  *y = 16 + (66 * r + 129 * g + 25 * b + 128) / 256;
  *u = 128 + (-38 * r - 74 * g + 112 * b + 128) / 256;
  *v = 128 + (112 * r - 94 * g - 18 * b + 128) / 256;
}

LRESULT CALLBACK PaintBlocks(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    for (const Block& block : kBlocks) {
      HBRUSH brush = CreateSolidBrush(block.colour);
      FillRect(dc, &block.rect, brush);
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

// Keeps the newest frame's planes.
class LastFrame : public VexaVideoFrameBufferDelegate {
 public:
  void OnVideoFrameReceived(const VexaVideoFrame& frame, const VexaVideoFrameBufferConfig&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    width_ = frame.width;
    height_ = frame.height;
    y_.assign(frame.planes[0], frame.planes[0] + frame.plane_lengths[0]);
    u_.assign(frame.planes[1], frame.planes[1] + frame.plane_lengths[1]);
    v_.assign(frame.planes[2], frame.planes[2] + frame.plane_lengths[2]);
    ++count_;
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  // Empty when every block's middle has its colour, else the first mismatch.
  std::string CheckBlocks() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (width_ != kWidth || height_ != kHeight) {
      return "frame " + std::to_string(width_) + "x" + std::to_string(height_);
    }
    for (const Block& block : kBlocks) {
      const int x = (block.rect.left + block.rect.right) / 2;
      const int y = (block.rect.top + block.rect.bottom) / 2;
      int want_y, want_u, want_v;
      ExpectedYuv(block.colour, &want_y, &want_u, &want_v);
      const int got_y = y_[static_cast<std::size_t>(y) * kWidth + x];
      const int got_u = u_[static_cast<std::size_t>(y / 2) * (kWidth / 2) + x / 2];
      const int got_v = v_[static_cast<std::size_t>(y / 2) * (kWidth / 2) + x / 2];
      if (std::abs(got_y - want_y) > kTolerance || std::abs(got_u - want_u) > kTolerance ||
          std::abs(got_v - want_v) > kTolerance) {
        return "at (" + std::to_string(x) + "," + std::to_string(y) + ") YUV " +
               std::to_string(got_y) + "," + std::to_string(got_u) + "," + std::to_string(got_v) +
               ", expected " + std::to_string(want_y) + "," + std::to_string(want_u) + "," +
               std::to_string(want_v);
      }
    }
    return "";
  }

 private:
  std::mutex mutex_;
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> y_, u_, v_;
  int count_ = 0;
};

TEST(WinScreenCapture, GdiCapturesATopmostWindowsBlocks) {
  if (GetSystemMetrics(SM_CXVIRTUALSCREEN) < kWidth) {
    if (std::getenv("VEXA_REQUIRE_SCREEN") != nullptr) FAIL() << "no desktop to capture";
    GTEST_SKIP() << "no desktop to capture";
  }
  BlocksWindow window;
  ASSERT_TRUE(window.ok()) << "CreateWindowEx failed: " << GetLastError();

  SetJsonParameterMode(JsonParameterMode::kObject);
  auto engine = std::make_unique<VexaRtcEngine>(nullptr, EngineType::kScreenShare, nullptr);
  RecordingHandler events;
  engine->SetEventHandler(&events);
  VexaVideoFrameBufferManager buffers;
  engine->raw_data()->observer_manager.Attach(&buffers);
  LastFrame frames;
  ASSERT_EQ(buffers.EnableVideoFrameBuffer(
                VexaVideoFrameBuffer(VexaVideoFrameType::kI420, &frames, 0, 0), nullptr),
            0);
  char result[kVexaResultSize] = {};
  ASSERT_EQ(engine->CallApi(ApiTypeEngine::kStartScreenCapture,
                            R"({"source":"screen","region":[0,0,640,360],"cursor":false,"fps":30})",
                            result),
            0)
      << result;
  const auto started = events.WaitForNamed(kEventScreenCaptureStarted);
  ASSERT_EQ(started.size(), 1u);
  const nlohmann::json data = nlohmann::json::parse(started[0].data);
  EXPECT_EQ(data.value("width", 0), kWidth);
  EXPECT_EQ(data.value("height", 0), kHeight);
  const std::string backend = data.value("backend", "");
  if (backend == "gdi") {
    // The fallback is said in an error event (and a log line beside it).
    const auto errors = events.Named(kEventError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].data.find("DXGI Desktop Duplication is not available"), std::string::npos)
        << errors[0].data;
    EXPECT_NE(errors[0].data.find("capturing with GDI"), std::string::npos);
  } else {
    EXPECT_EQ(backend, "dxgi");
  }

  // The window may take a moment to show: wait for a frame that has it.
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  std::string mismatch = "no frame";
  while (std::chrono::steady_clock::now() < deadline) {
    if (frames.count() > 0) {
      mismatch = frames.CheckBlocks();
      if (mismatch.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(mismatch, "");
  ASSERT_EQ(engine->CallApi(ApiTypeEngine::kStopScreenCapture, "", result), 0);
  engine.reset();
  SetJsonParameterMode(JsonParameterMode::kNone);
}

}  // namespace
}  // namespace test
}  // namespace vexa

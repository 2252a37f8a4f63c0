// The engine's screen capture thread.
#include "screen_capturer.h"

#include <chrono>
#include <utility>

#include "block_pattern.h"
#include "talvor_rtc_wrapper/vexa_test_pattern.h"

namespace talvor {
namespace vexa {
namespace rtc {

ScreenCapturer::ScreenCapturer(std::function<void(const VexaVideoFrame&)> on_frame,
                               std::function<void(uint64_t frames)> on_completed)
    : on_frame_(std::move(on_frame)), on_completed_(std::move(on_completed)) {}

ScreenCapturer::~ScreenCapturer() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  StopLocked();
}

bool ScreenCapturer::Start(const CaptureSettings& settings, StopResult* previous) {
  if (OnCaptureThread()) return false;
  std::lock_guard<std::mutex> lock(control_mutex_);
  const StopResult stopped = StopLocked();
  if (previous != nullptr) *previous = stopped;
  {
    std::lock_guard<std::mutex> wait_lock(wait_mutex_);
    stop_requested_ = false;
  }
  stop_flag_.store(false);
  completed_.store(false);
  frames_.store(0);
  running_.store(true);
  thread_ = std::thread(&ScreenCapturer::Run, this, settings);
  return true;
}

ScreenCapturer::StopResult ScreenCapturer::Stop() {
  if (OnCaptureThread()) {
    // Reported here: a later Stop from another thread only joins.
    StopResult result;
    result.was_running = running_.exchange(false);
    result.frames = frames_.load();
    {
      std::lock_guard<std::mutex> wait_lock(wait_mutex_);
      stop_requested_ = true;
    }
    stop_flag_.store(true);
    return result;
  }
  std::lock_guard<std::mutex> lock(control_mutex_);
  return StopLocked();
}

ScreenCapturer::StopResult ScreenCapturer::StopLocked() {
  {
    std::lock_guard<std::mutex> wait_lock(wait_mutex_);
    stop_requested_ = true;
  }
  stop_flag_.store(true);
  wait_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  thread_id_.store(std::thread::id());
  StopResult result;
  // A run that completed on its own has already been reported.
  result.was_running = running_.exchange(false) && !completed_.load();
  result.frames = frames_.load();
  return result;
}

bool ScreenCapturer::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(wait_mutex_);
  return !wait_cv_.wait_until(lock, deadline, [this] { return stop_requested_; });
}

void ScreenCapturer::Run(CaptureSettings settings) {
  using Clock = std::chrono::steady_clock;
  thread_id_.store(std::this_thread::get_id());
  const bool blocks = settings.pattern == CaptureSettings::Pattern::kBlocks;
  pattern::I420PatternWriter writer(blocks ? pattern::kMinWidth : settings.width,
                                    blocks ? 2 : settings.height);
  pattern::BlockPatternWriter block_writer(blocks ? settings.width : 0, blocks ? settings.height : 0);
  const Clock::duration period =
      settings.fps > 0 ? std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
                             1000000000LL / settings.fps))
                       : Clock::duration::zero();
  Clock::time_point next = Clock::now();
  for (uint32_t number = 0; settings.frames == 0 || number < settings.frames; ++number) {
    if (stop_flag_.load(std::memory_order_relaxed)) return;
    VexaVideoFrame frame = blocks ? block_writer.Fill(number) : writer.Fill(number);
    const auto now = Clock::now();
    const int64_t now_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    if (blocks) {
      frame.capture_time_ns = now_ns;  // the picture carries its number as a barcode
    } else {
      pattern::I420PatternWriter::Stamp(&frame, now_ns);
    }
    frames_.store(static_cast<uint64_t>(number) + 1);
    on_frame_(frame);
    if (period != Clock::duration::zero()) {
      next += period;
      const auto after = Clock::now();
      // Far behind (a slow receiver): start the schedule anew instead of
      // sending a burst of frames to catch up.
      if (after > next + period) next = after;
      if (!WaitUntil(next)) return;
    }
  }
  completed_.store(true);
  running_.store(false);
  on_completed_(frames_.load());
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

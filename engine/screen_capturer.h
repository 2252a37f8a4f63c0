// The engine's screen capture: a thread that makes test-pattern frames at a
// given size and rate and hands them to a sink.
#ifndef ENGINE_SCREEN_CAPTURER_H_
#define ENGINE_SCREEN_CAPTURER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "talvor_rtc_wrapper/vexa_video_frame.h"

namespace talvor {
namespace vexa {
namespace rtc {

struct CaptureSettings {
  int width = 1280;
  int height = 720;
  int fps = 30;         // 0: as fast as possible
  uint32_t frames = 0;  // 0: until stopped
  // The picture: the moving ramp (vexa_test_pattern.h) or the codec-proof
  // block pattern (block_pattern.h).
  enum class Pattern { kRamp, kBlocks };
  Pattern pattern = Pattern::kRamp;
};

class ScreenCapturer {
 public:
  // Both callbacks run on the capture thread. `on_frame` gets every frame;
  // `on_completed` runs once a run has made its requested number of frames,
  // just before the thread ends.
  ScreenCapturer(std::function<void(const VexaVideoFrame&)> on_frame,
                 std::function<void(uint64_t frames)> on_completed);
  // Stops a run and joins the thread. Must not run on it.
  ~ScreenCapturer();
  ScreenCapturer(const ScreenCapturer&) = delete;
  ScreenCapturer& operator=(const ScreenCapturer&) = delete;

  struct StopResult {
    bool was_running = false;  // a run was going on and was ended by this call
    uint64_t frames = 0;       // frames made by the last run
  };

  // Starts a run with `settings` (valid sizes, see CaptureSettings users),
  // stopping a running one first. Returns false, doing nothing, on the
  // capture thread itself.
  [[nodiscard]] bool Start(const CaptureSettings& settings, StopResult* previous);

  // Ends the run. Joins the thread, so no frame is handed over after this
  // returns; on the capture thread itself it only asks the run to end.
  StopResult Stop();

  bool OnCaptureThread() const { return thread_id_.load() == std::this_thread::get_id(); }
  bool running() const { return running_.load(); }
  uint64_t frames_captured() const { return frames_.load(); }

 private:
  void Run(CaptureSettings settings);
  // With control_mutex_ held.
  StopResult StopLocked();
  // Waits until `deadline` or a stop request; returns false on a stop request.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);

  std::function<void(const VexaVideoFrame&)> on_frame_;
  std::function<void(uint64_t)> on_completed_;

  std::mutex control_mutex_;  // serializes Start and Stop
  std::thread thread_;
  std::atomic<std::thread::id> thread_id_{};

  std::mutex wait_mutex_;
  std::condition_variable wait_cv_;
  bool stop_requested_ = false;  // guarded by wait_mutex_
  std::atomic<bool> stop_flag_{false};  // the same, read without the lock per frame

  std::atomic<bool> running_{false};     // a run is making frames
  std::atomic<bool> completed_{false};   // the last run ended by its frame count
  std::atomic<uint64_t> frames_{0};      // frames made by the current or last run
};

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_SCREEN_CAPTURER_H_

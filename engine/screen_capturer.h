// The engine's screen capture: a thread that takes frames from a capture
// source (the test pattern or the real screen) at a given rate and hands them
// to a sink.
#ifndef ENGINE_SCREEN_CAPTURER_H_
#define ENGINE_SCREEN_CAPTURER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <mutex>
#include <thread>

#include "capture/capture_source.h"
#include "talvor_rtc_wrapper/vexa_video_frame.h"

namespace talvor {
namespace vexa {
namespace rtc {

// How the frames of the current or last run were come by.
struct GrabCounts {
  uint64_t full = 0;       // the whole area read
  uint64_t partial = 0;    // only changed parts read
  uint64_t unchanged = 0;  // nothing read: the previous picture again
};

struct CaptureSettings {
  int fps = 30;         // 0: as fast as possible
  uint32_t frames = 0;  // 0: until stopped
};

// What the capture thread reports besides frames. Every callback runs on the
// capture thread.
struct CaptureCallbacks {
  // Every frame; `unchanged` when its pixels are those of the frame before.
  std::function<void(const VexaVideoFrame&, bool unchanged)> on_frame;
  // Once a run has made its requested number of frames, just before the
  // thread ends.
  std::function<void(uint64_t frames)> on_completed;
  // The source failed: no more frames; runs just before the thread ends.
  std::function<void(const std::string& message, uint64_t frames)> on_failed;
  // What the source captured is gone (a closed window): no more frames;
  // runs just before the thread ends.
  std::function<void(const std::string& message, uint64_t frames)> on_ended;
  // The source's area or size changed; runs before the first frame of the
  // new size is handed over.
  std::function<void(const CaptureDescription& now)> on_resized;
  // The source goes on in a lesser way (e.g. a slower fallback).
  std::function<void(const std::string& message)> on_warning;
};

class ScreenCapturer {
 public:
  explicit ScreenCapturer(CaptureCallbacks callbacks);
  // Stops a run and joins the thread. Must not run on it.
  ~ScreenCapturer();
  ScreenCapturer(const ScreenCapturer&) = delete;
  ScreenCapturer& operator=(const ScreenCapturer&) = delete;

  struct StopResult {
    bool was_running = false;  // a run was going on and was ended by this call
    uint64_t frames = 0;       // frames made by the last run
  };

  // Starts a run that takes its frames from `source`, stopping a running one
  // first. The run owns the source and ends it on the capture thread's way
  // out. Returns false, doing nothing, on the capture thread itself.
  [[nodiscard]] bool Start(const CaptureSettings& settings, std::unique_ptr<CaptureSource> source,
                           StopResult* previous);

  // Ends the run. Joins the thread, so no frame is handed over after this
  // returns; on the capture thread itself it only asks the run to end.
  StopResult Stop();

  bool OnCaptureThread() const { return thread_id_.load() == std::this_thread::get_id(); }
  bool running() const { return running_.load(); }
  uint64_t frames_captured() const { return frames_.load(); }
  GrabCounts grab_counts() const {
    return {full_grabs_.load(), partial_grabs_.load(), unchanged_frames_.load()};
  }

 private:
  void Run(CaptureSettings settings, std::unique_ptr<CaptureSource> source);
  // With control_mutex_ held.
  StopResult StopLocked();
  // Waits until `deadline` or a stop request; returns false on a stop request.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);

  CaptureCallbacks callbacks_;

  std::mutex control_mutex_;  // serializes Start and Stop
  std::thread thread_;
  std::atomic<std::thread::id> thread_id_{};

  std::mutex wait_mutex_;
  std::condition_variable wait_cv_;
  bool stop_requested_ = false;  // guarded by wait_mutex_
  std::atomic<bool> stop_flag_{false};  // the same, read without the lock per frame

  std::atomic<bool> running_{false};     // a run is making frames
  std::atomic<bool> completed_{false};   // the last run ended by itself (count or failure)
  std::atomic<uint64_t> frames_{0};      // frames made by the current or last run
  std::atomic<uint64_t> full_grabs_{0};  // of the current or last run
  std::atomic<uint64_t> partial_grabs_{0};
  std::atomic<uint64_t> unchanged_frames_{0};
};

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_SCREEN_CAPTURER_H_

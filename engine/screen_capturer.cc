// The engine's screen capture thread.
#include "screen_capturer.h"

#include <chrono>
#include <memory>
#include <utility>


namespace talvor {
namespace vexa {
namespace rtc {

// Runs one capture at a time on its own thread. Start hands a source to Run, which grabs, counts
// and paces frames and passes them to the callbacks until the count is reached, the source fails
// or ends, or a stop is requested. Start, Stop and the destructor share StopLocked, so an old
// thread is joined before a new one begins. A stop request is kept twice: stop_requested_ ends the
// pacing wait, stop_flag_ is polled before each grab.
ScreenCapturer::ScreenCapturer(CaptureCallbacks callbacks) : callbacks_(std::move(callbacks)) {}

ScreenCapturer::~ScreenCapturer() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  StopLocked();
}

bool ScreenCapturer::Start(const CaptureSettings& settings, std::unique_ptr<CaptureSource> source,
                           StopResult* previous) {
  // Tested before locking: another thread may hold control_mutex_ while it joins this one, and
  // waiting for it here would deadlock.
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
  full_grabs_.store(0);
  partial_grabs_.store(0);
  unchanged_frames_.store(0);
  // Set before the thread exists, so that a run ending at once clears it afterwards and not
  // before.
  running_.store(true);
  thread_ = std::thread(&ScreenCapturer::Run, this, settings, std::move(source));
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
      // No notify is needed, since the only waiter is this very thread; its next WaitUntil returns
      // at once.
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
  // A run that ended by itself still leaves thread_ joinable, and assigning a new thread to it
  // unjoined would terminate the program.
  if (thread_.joinable()) thread_.join();
  // The system may reuse a thread id, so a stale one could make OnCaptureThread true on an
  // unrelated thread.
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

void ScreenCapturer::Run(CaptureSettings settings, std::unique_ptr<CaptureSource> source) {
  using Clock = std::chrono::steady_clock;
  thread_id_.store(std::this_thread::get_id());
  const Clock::duration period =
      settings.fps > 0 ? std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
                             1000000000LL / settings.fps))
                       : Clock::duration::zero();
  Clock::time_point next = Clock::now();
  std::string message;
  for (uint32_t number = 0; settings.frames == 0 || number < settings.frames; ++number) {
    if (stop_flag_.load(std::memory_order_relaxed)) return;
    VexaVideoFrame frame{};
    const CaptureStatus status = source->Capture(number, &frame, &message);
    if (status == CaptureStatus::kFailed || status == CaptureStatus::kEnded) {
      for (const std::string& warning : source->TakeWarnings()) callbacks_.on_warning(warning);
      // Ends the run as a completed one does: a later Stop only joins.
      source.reset();
      completed_.store(true);
      running_.store(false);
      if (status == CaptureStatus::kFailed) {
        callbacks_.on_failed(message, frames_.load());
      } else {
        callbacks_.on_ended(message, frames_.load());
      }
      return;
    }
    for (const std::string& warning : source->TakeWarnings()) callbacks_.on_warning(warning);
    if (status == CaptureStatus::kResized) callbacks_.on_resized(source->Describe());
    switch (source->LastGrab()) {
      case GrabKind::kFull:
        full_grabs_.fetch_add(1, std::memory_order_relaxed);
        break;
      case GrabKind::kPartial:
        partial_grabs_.fetch_add(1, std::memory_order_relaxed);
        break;
      case GrabKind::kNone:
        break;
    }
    const bool unchanged = status == CaptureStatus::kUnchanged;
    if (unchanged) unchanged_frames_.fetch_add(1, std::memory_order_relaxed);
    // Stored before on_frame, so a Stop from inside that callback counts the frame being
    // delivered: number 0 gives 1.
    frames_.store(static_cast<uint64_t>(number) + 1);
    callbacks_.on_frame(frame, unchanged);
    if (period != Clock::duration::zero()) {
      next += period;
      const auto after = Clock::now();
      // Far behind (a slow receiver): start the schedule anew instead of
      // sending a burst of frames to catch up.
      if (after > next + period) next = after;
      if (!WaitUntil(next)) return;
    }
  }
  source.reset();
  completed_.store(true);
  running_.store(false);
  callbacks_.on_completed(frames_.load());
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

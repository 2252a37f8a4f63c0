// One run of vexa-watch: opens the outputs, subscribes to the room's
// publisher, takes the pictures in (figures, recording, window, pattern
// check) until the watch is done, subscribes afresh when the publisher comes
// back after a gap, and gathers what the report needs.
#ifndef WATCH_WATCH_RUN_H_
#define WATCH_WATCH_RUN_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "media/preview_window.h"
#include "watch/room_subscription.h"
#include "watch/text_check.h"
#include "watch/watch_recording.h"
#include "watch/watch_options.h"
#include "watch/watch_report.h"

namespace talvor {
namespace vexa {
namespace watch {

class InterruptRelay;

// What the watch ends with: the facts for the outcome, the summary (null
// when the watch never began) and the lines that say how it ended or why it
// fell short.
struct WatchResult {
  WatchFacts facts;
  nlohmann::json summary;
  std::string message;  // empty when it completed as asked
};

class WatchRun {
 public:
  using Clock = std::chrono::steady_clock;

  // `interrupted` is set by the signal handler; it ends every wait at once.
  WatchRun(const WatchOptions& options, const std::atomic<bool>* interrupted);
  ~WatchRun();
  WatchRun(const WatchRun&) = delete;
  WatchRun& operator=(const WatchRun&) = delete;

  // Runs the watch to its end. Progress lines go to standard error.
  [[nodiscard]] WatchResult Execute();

 private:
  // What the pictures showed; filled on the streaming thread.
  struct Figures {
    std::mutex mutex;
    long frames = 0;
    double first_frame_ms = -1;     // from the start of the command
    double first_after_up_ms = -1;  // from the media path being up
    Clock::time_point up_time;
    bool up = false;
    Clock::time_point last_picture;
    // The time between pictures that followed each other closely: the
    // time the video ran, without the gaps.
    double video_seconds = 0;
    // Each gap: without video (listed by the picture after it), or until a
    // new subscription (listed by the run, which then sets resubscribed so
    // that the picture after it does not list it again).
    nlohmann::json gaps = nlohmann::json::array();
    bool resubscribed = false;
    // --check blocks
    long unreadable = 0;    // barcode not readable
    long out_of_order = 0;  // frame number not above the previous one
    long colour_bad = 0;    // fewer matching blocks than the minimum share
    int worst = 0;
    int64_t last_number = -1;
    long first_number = -1;
    TextCheck text;  // --check text
    WatchRecording recording;  // --record
  };

  void OnPicture(const webrtc::DecodedPicture& picture);
  void OnCoded(const media::Vp8Frame& frame);
  // A subscription whose pictures (and, for a WebM recording, coded frames)
  // come to this run.
  std::unique_ptr<RoomSubscription> Subscription(const SubscriptionSettings& settings);
  // Counts `count` frames arriving at `now` (first frame, gaps, the time
  // the video ran, --frames). Called with the figures' lock held.
  void NoteFrames(long count, Clock::time_point now);
  // --no-decode: counts the frames the subscription received since the
  // last call, from its running total.
  void CountUndecodedFrames(uint64_t subscription_frames);
  // Subscribes afresh to the publisher after its stream ended, trying again
  // until `deadline`. Null with the last cause in `error` when it did not
  // come back in time or the watch was interrupted.
  std::unique_ptr<RoomSubscription> Resubscribe(Clock::time_point deadline, std::string* error);
  // The watch proper, once the first subscription is up. Sets `ending`
  // when the stream ended before the watch was done.
  void Watch(RoomSubscription::Ending* ending, bool* window_closed);
  // Called with the figures' lock held.
  nlohmann::json Summary(const std::string& ended, bool window_closed, uint64_t received_bytes);
  [[nodiscard]] bool interrupted() const { return interrupted_->load(); }

  const WatchOptions options_;
  const std::atomic<bool>* const interrupted_;
  const Clock::time_point start_;
  SubscriptionSettings settings_;
  media::PreviewWindow preview_;
  std::ofstream arrivals_;  // --arrivals
  Figures figures_;
  std::atomic<bool> enough_{false};
  std::string publisher_;
  uint64_t earlier_bytes_ = 0;  // received by the subscriptions before the current one
  uint64_t earlier_frames_ = 0;  // --no-decode: received by them
  std::unique_ptr<RoomSubscription> subscription_;
  std::unique_ptr<InterruptRelay> relay_;  // ends before the subscription
};

}  // namespace watch
}  // namespace vexa
}  // namespace talvor

#endif  // WATCH_WATCH_RUN_H_

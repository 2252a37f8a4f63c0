// The publisher's encoder thread: takes the newest captured picture, decides
// whether and how to code it (rate, picture rate, size, unchanged screen),
// codes it with Vp8Encoder and hands the coded frame on.
#ifndef WEBRTC_SCREEN_ENCODER_H_
#define WEBRTC_SCREEN_ENCODER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "webrtc/motion_scaler.h"
#include "webrtc/rate_controller.h"
#include "webrtc/send_budget.h"
#include "webrtc/vp8_encoder.h"

namespace talvor {
namespace vexa {
namespace webrtc {

// An I420 picture in memory of its own (tight strides).
struct I420Buffer {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;
  // Copies `source` in, reusing the memory.
  void Assign(const media::I420Picture& source);
  // Makes this `source` scaled to `width` x `height` (box filter), reusing
  // the memory.
  void ScaleFrom(const media::I420Picture& source, int width, int height);
  media::I420Picture planes() const;
  bool SameAs(const I420Buffer& other) const {
    return width == other.width && height == other.height && bytes == other.bytes;
  }
};

// Pictures are handed over through one slot: a picture that arrives while
// the encoder is busy replaces the one waiting, so the encoder always codes
// the newest and the capture never waits for it.
//
// An unchanged picture (the same bytes as the last one coded) is coded only
// while the encoder still refines the last change (its quantizer above
// kSettledQuantizer, for at most kRefineTime), and once every kHeartbeat so
// that the viewer sees the stream alive; otherwise it costs one comparison.
//
// What is coded fits the link as well as the rate: a picture is let go
// before coding while its first packet would wait in the pacer longer than a
// picture interval (it would only queue behind the pictures before), or
// while, below the rate asked for (the rate controller found a narrow
// link), the target rate has not paid for the pictures before (SendBudget).
// The budget saves up at most what keeps any second under the rate asked
// for, and at most a second of the target. At the rate asked for, libvpx's
// own buffer model holds the rate: a tighter hold there let fewer pictures
// of a fast scroll out, each of them larger, since the text had moved
// further.
// Below the rate asked for (the rate controller found a narrow link), each
// picture is capped at kMaxPictureMs of the target (Vp8Encoder's picture
// cap). A key frame asked for and let go is still owed.
class ScreenEncoder {
 public:
  struct Settings {
    int max_kbps = 2000;
    int max_fps = 30;
    Content content = Content::kDetail;
  };
  struct Coded {
    const std::vector<uint8_t>& data;
    bool key_frame;
    int width;
    int height;
    int64_t time_ms;  // when it was coded, from the encoder's start; always goes forward
  };
  struct Counters {
    uint64_t frames = 0;         // coded and handed on
    uint64_t bytes = 0;
    uint64_t dropped = 0;        // let go by rate control
    uint64_t held = 0;           // let go before coding: the pacer or the last second was full
    uint64_t unchanged = 0;      // not coded: the same as the last coded picture
    double encode_ms = 0;        // mean coding time since the last TakeCounters
    int target_kbps = 0;
    int fps = 0;                 // the picture rate aimed at now
    int width = 0;               // the size sent now
    int height = 0;
  };

  static constexpr int kSettledQuantizer = 12;
  static constexpr std::chrono::milliseconds kRefineTime{2000};
  static constexpr std::chrono::milliseconds kHeartbeat{1000};
  static constexpr int kMaxPictureMs = 250;

  // `on_coded` and `on_failure` run on the encoder thread; on_failure at
  // most once, after which the thread codes nothing more. `send_wait_ms`
  // (may be empty: nothing waits) tells, on the encoder thread, how long a
  // picture handed on now would wait before its first packet is sent.
  ScreenEncoder(Settings settings, std::function<void(const Coded&)> on_coded,
                std::function<void(const std::string&)> on_failure,
                std::function<double()> send_wait_ms = nullptr);
  // Stops the thread; no callback runs after this returns.
  ~ScreenEncoder();
  ScreenEncoder(const ScreenEncoder&) = delete;
  ScreenEncoder& operator=(const ScreenEncoder&) = delete;

  // Any thread; copies the picture and returns.
  void Push(const media::I420Picture& picture);
  // Any thread: the newest picture again (the capture read nothing new), so
  // neither copied nor compared. False when no picture was pushed yet: push
  // the picture itself then.
  [[nodiscard]] bool PushUnchanged();
  // The next picture is coded as a key frame (the viewer asked for one).
  void RequestKeyFrame();
  // The rate controller's new target (clamped to the rate asked for).
  void SetTargetKbps(int kbps);
  Counters TakeCounters();

 private:
  using Clock = std::chrono::steady_clock;
  void Run();
  // Codes `input` when it is due; `known_same`: it is last_coded_ itself.
  void CodeOne(I420Buffer* input, bool known_same);

  const Settings settings_;
  const std::function<void(const Coded&)> on_coded_;
  const std::function<void(const std::string&)> on_failure_;
  const std::function<double()> send_wait_ms_;
  std::atomic<bool> key_frame_requested_{false};
  std::atomic<int> target_kbps_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool pending_full_ = false;
  bool repeat_pending_ = false;  // the newest picture again
  bool have_picture_ = false;    // a picture was pushed
  I420Buffer pending_;
  Counters counters_;
  double encode_ms_sum_ = 0;
  uint64_t encode_count_ = 0;

  // Encoder thread only.
  Vp8Encoder encoder_;
  I420Buffer last_coded_;  // the source of the last coded picture
  bool newest_is_coded_ = false;  // the newest picture equals last_coded_
  I420Buffer scaled_;
  SendBudget budget_;
  bool failed_ = false;
  int scale_step_ = 0;
  MotionScaler motion_scaler_{kMotionLastStep};
  int last_quantizer_ = 63;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_sent_{};
  Clock::time_point last_change_{};
  int64_t last_time_ms_ = -1;

  std::thread thread_;  // last: starts once the members above are made
};

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor

#endif  // WEBRTC_SCREEN_ENCODER_H_

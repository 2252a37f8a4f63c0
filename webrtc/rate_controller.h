// The share's send rate on a link narrower than the rate asked for, and the
// shape of the video (pictures a second, picture size) that fits a rate.
#ifndef WEBRTC_RATE_CONTROLLER_H_
#define WEBRTC_RATE_CONTROLLER_H_

#include <cstdint>

namespace talvor {
namespace vexa {
namespace webrtc {

// Lowers the send rate from what the server reports about the path, so that
// pictures do not pile up in a queue on the way, and climbs back when the
// path allows. Fed once a second (the receiver reports come about that
// often); pure arithmetic, no clock of its own.
//
// - Ceiling: the rate asked for, or the server's estimate (REMB) when that
//   is lower; the target never goes above it.
// - Queueing: the round-trip time above the lowest seen (the path's own
//   delay) is time spent in a queue. More than kQueueingHighMs: the queue
//   grows, the target goes down by kQueueBackOff.
// - Loss: a share of packets lost since the last report of kLossHigh or
//   more means the queue overflows: the target goes down by half the share
//   lost (at least kQueueBackOff).
// - After a decrease the target holds for kHoldReports reports, so that the
//   queue drains and the next report shows the new rate, not the old one.
// - Otherwise, with little loss and little queueing, the target climbs by
//   kClimb a report (multiplicative, so that a low target climbs as fast in
//   relative terms as a high one): back from half the rate in about 9 s.
// The lowest seen round-trip time creeps up by 1 ms a report, so that a
// route that got longer is learnt rather than read as a queue for good.
class RateController {
 public:
  struct Report {
    double remb_kbps = 0;  // the server's estimate of the path; 0: none
    double rtt_ms = -1;    // round-trip time; negative: unknown
    double loss = -1;      // share of packets lost since the last report (0..1); negative: unknown
  };

  static constexpr double kQueueingHighMs = 80;
  static constexpr double kQueueingLowMs = 30;
  static constexpr double kLossHigh = 0.05;
  static constexpr double kLossLow = 0.02;
  static constexpr double kQueueBackOff = 0.15;
  static constexpr double kClimb = 0.08;
  static constexpr int kHoldReports = 2;

  // `max_kbps` is the rate asked for; the target starts there.
  explicit RateController(int max_kbps);

  // Takes one report; returns the new target in kbit/s.
  int Update(const Report& report);
  int target_kbps() const { return static_cast<int>(target_kbps_); }
  int min_kbps() const { return static_cast<int>(min_kbps_); }

 private:
  double max_kbps_;
  double min_kbps_;
  double target_kbps_;
  double base_rtt_ms_ = -1;
  int hold_ = 0;
};

// What the encoder sends at a target rate: "detail" keeps the full size and
// sends fewer pictures in proportion to the shortage (never fewer than
// kMinDetailFps); "motion" keeps the picture rate and scales the picture so
// that its area shrinks with the shortage, in steps of a fixed ladder.
enum class Content { kDetail, kMotion };

struct SendShape {
  int fps = 0;
  int width = 0;   // even
  int height = 0;  // even
  int scale_step = 0;  // index into the ladder of scales, 0: full size
};

inline constexpr int kMinDetailFps = 5;
// Motion at the full rate asked for still scales when the rate is below this
// many bits per pixel and picture (a blocky picture is worse than a smaller
// sharp one).
inline constexpr double kMotionMinBitsPerPixel = 0.03;

// `previous_step` is the scale of the picture before, for hysteresis: the
// size goes up a step only when the budget has a fifth to spare for it.
SendShape ShapeFor(Content content, int source_width, int source_height, int max_fps, int max_kbps,
                   int target_kbps, int previous_step);

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor

#endif  // WEBRTC_RATE_CONTROLLER_H_

// The share's send rate on a link narrower than the rate asked for, and the
// shape of the video (pictures a second, picture size) that fits a rate.
#ifndef WEBRTC_RATE_CONTROLLER_H_
#define WEBRTC_RATE_CONTROLLER_H_

#include <cstdint>
#include <deque>

namespace talvor {
namespace vexa {
namespace webrtc {

// Lowers the send rate from what the server reports about the path, so that
// pictures do not pile up in a queue on the way, and climbs back when the
// path allows. Fed once a second (the receiver reports come about that
// often); pure arithmetic, no clock of its own.
//
// - Ceiling: the rate asked for, or the server's estimate (REMB) when that
//   is lower; the target never goes above it. (Janus sends its configured
//   cap as REMB, not an estimate of the path.)
// - Queueing: the round-trip time above the lowest seen (the path's own
//   delay) is time spent in a queue; the least of the last kRttWindow
//   reports counts. A picture of text is sent as one burst of packets (a
//   1080p picture of scrolling text is about 300 kbit), and a report that
//   comes back behind such a burst shows a queue that is gone a few hundred
//   ms later; a queue that stands shows in every report. The passage of one
//   picture through the narrow link (the mean picture's size over the rate
//   that arrives) does not count either: a report that comes back behind a
//   picture meets that queue even when the link keeps up, and the next
//   picture finds it drained. More than kQueueingHighMs beyond that: the
//   queue grows. Loss of kLossHigh or more since the last report: the queue
//   overflows.
// - On either, the target goes to kArrivedShare of the rate that reached
//   the server (from its receiver reports) when that is known and lower:
//   a queue drains at the narrow link's rate, so what arrives is what the
//   link carries, and a share of it empties the queue. The queue drains for
//   some reports after the target is already under the link's rate and the
//   round-trip time stays high meanwhile; the arrived rate stays at the
//   link's rate then, so the target is not lowered again and again far below
//   the link. Without an arrived rate the target goes down by kQueueBackOff
//   (by half the share lost, at least kQueueBackOff, on loss).
// - After a congestion report the target holds for kHoldReports reports, so
//   that the queue drains and the next report shows the new rate.
// - Otherwise, with little loss and little queueing, the target climbs by
//   kClimb a report (multiplicative, so that a low target climbs as fast in
//   relative terms as a high one: back from half the rate in about 9 s),
//   but only by kProbeClimb of the link's rate a report while near the rate
//   that last arrived at a congestion (up to kProbeZone above it), so that
//   a probe of the same link fills its queue slowly and is caught early. A
//   link that widened lets the target pass that zone and climb fast again.
// A report with neither a round-trip time nor a loss (no new receiver
// report since the last one) changes nothing but the ceiling.
// The lowest seen round-trip time creeps up by 1 ms a report, so that a
// route that got longer is learnt rather than read as a queue for good.
class RateController {
 public:
  struct Report {
    double remb_kbps = 0;  // the server's estimate of the path; 0: none
    double rtt_ms = -1;    // round-trip time; negative: unknown
    double loss = -1;      // share of packets lost since the last report (0..1); negative: unknown
    double arrived_kbps = -1;  // rate that reached the server since its last report; negative: unknown
    double picture_kbit = 0;   // mean size of the pictures sent lately; 0: unknown
  };

  static constexpr double kQueueingHighMs = 80;
  static constexpr double kQueueingLowMs = 30;
  static constexpr double kLossHigh = 0.05;
  static constexpr double kLossLow = 0.02;
  static constexpr double kQueueBackOff = 0.15;
  static constexpr double kClimb = 0.08;
  static constexpr int kHoldReports = 2;
  static constexpr int kRttWindow = 3;
  static constexpr double kArrivedShare = 0.85;
  static constexpr double kProbeClimb = 0.03;
  static constexpr double kProbeZone = 1.15;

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
  std::deque<double> recent_rtt_ms_;  // the last kRttWindow known round-trip times
  double link_kbps_ = -1;  // what arrived at the last congestion; negative: none seen
  int hold_ = 0;
};

// The rate that reached the server, from the receiver reports it sends
// about the share's stream: the extended highest sequence number and the
// packets lost (both counted since the start) give the packets that
// arrived between two reports; the report's own time (the sender report it
// answers plus the delay since, LSR + DLSR) the span; the bytes and
// packets sent the mean packet size. A report too close to the one before
// (under kMinSpan) is kept for the next; a span that goes backwards or is
// far too long (a new sender report clock, a gap) starts over.
class ArrivedRate {
 public:
  struct Sample {
    bool have_report = false;  // false until the server sent a receiver report
    uint32_t highest_seq = 0;  // extended highest sequence number received
    int64_t lost = 0;          // packets lost so far (may shrink with duplicates)
    uint32_t lsr = 0;          // the sender report answered (NTP, 1/65536 s); 0: none yet
    uint32_t dlsr = 0;         // the delay since that sender report (1/65536 s)
    uint64_t octets_sent = 0;  // payload bytes sent so far
    uint64_t packets_sent = 0;
  };
  static constexpr uint32_t kMinSpan = 65536 / 2;  // 0.5 s
  static constexpr uint32_t kMaxSpan = 65536 * 10;  // 10 s

  // Returns the kbit/s of payload that arrived since the last sample used,
  // or -1 when it is not known (yet).
  double Update(const Sample& sample);

 private:
  bool anchored_ = false;
  Sample anchor_;
};

// What the encoder sends at a target rate: "detail" keeps the full size and
// sends fewer pictures in proportion to the shortage (never fewer than
// kMinDetailFps); "motion" keeps the picture rate and scales the picture so
// that its area shrinks with the shortage, in steps of a fixed ladder, and
// further when its pictures cost more than the rate carries (MotionScaler).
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

// Motion's ladder of scales has this last (smallest) step.
inline constexpr int kMotionLastStep = 5;

// `previous_step` is the scale of the picture before, for hysteresis: the
// size goes up a step only when the budget has a fifth to spare for it.
// Motion never goes larger than `min_step` (the encoder's own finding of
// what the pictures cost, MotionScaler).
SendShape ShapeFor(Content content, int source_width, int source_height, int max_fps, int max_kbps,
                   int target_kbps, int previous_step, int min_step = 0);

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor

#endif  // WEBRTC_RATE_CONTROLLER_H_

// The send rate controller and the shape of the video at a rate.
#include "webrtc/rate_controller.h"

#include <algorithm>
#include <cmath>

namespace talvor {
namespace vexa {
namespace webrtc {
namespace {

struct Scale {
  int num;
  int den;
};
// Ratios per side, largest first: the areas fall from 1 through 0.5625 and 0.444 to 0.0625.
// ShapeFor's loops rely on that order.
constexpr Scale kLadder[] = {{1, 1}, {3, 4}, {2, 3}, {1, 2}, {1, 3}, {1, 4}};
constexpr int kLadderSteps = static_cast<int>(sizeof kLadder / sizeof kLadder[0]);
static_assert(kLadderSteps == kMotionLastStep + 1, "the header names the ladder's last step");

double Area(int step) {
  const double s = static_cast<double>(kLadder[step].num) / kLadder[step].den;
  return s * s;
}

// Widens to 64 bits before multiplying, truncates, then clears the low bit: 1366 at 1/3 gives 455,
// so 454. Never less than 2.
int EvenScaled(int size, int step) {
  const int scaled = static_cast<int>(static_cast<int64_t>(size) * kLadder[step].num / kLadder[step].den);
  return std::max(2, scaled & ~1);
}

}  // namespace

// The floor is a sixteenth of the maximum but at least 50, and never above the maximum: 2000 gives
// 125, 400 gives 50, 30 gives 30.
RateController::RateController(int max_kbps)
    : max_kbps_(std::max(max_kbps, 1)),
      min_kbps_(std::min<double>(max_kbps_, std::max(50.0, max_kbps_ / 16))),
      target_kbps_(max_kbps_) {}

int RateController::Update(const Report& report) {
  const double ceiling = report.remb_kbps > 0 ? std::min(max_kbps_, report.remb_kbps) : max_kbps_;
  // The clamp's lower bound drops to the ceiling when REMB is under the floor, since std::clamp
  // needs low <= high. hold_ does not count down here.
  if (report.rtt_ms < 0 && report.loss < 0) {
    // Nothing new about the path: neither climb nor back off on it.
    target_kbps_ = std::clamp(target_kbps_, std::min(min_kbps_, ceiling), ceiling);
    return target_kbps();
  }
  double queueing = 0;
  if (report.rtt_ms >= 0) {
    base_rtt_ms_ = base_rtt_ms_ < 0 ? report.rtt_ms : std::min(base_rtt_ms_ + 1, report.rtt_ms);
    recent_rtt_ms_.push_back(report.rtt_ms);
    if (recent_rtt_ms_.size() > kRttWindow) recent_rtt_ms_.pop_front();
    // Taking the least of the window means one late report among prompt ones adds nothing.
    queueing = *std::min_element(recent_rtt_ms_.begin(), recent_rtt_ms_.end()) - base_rtt_ms_;
    const double link = report.arrived_kbps > 0 ? report.arrived_kbps : target_kbps_;
    // kbit over kbit/s, in ms: a 300 kbit picture at 2000 kbit/s takes off 150 ms. The result may
    // be negative, which reads as no queue.
    if (report.picture_kbit > 0) queueing -= report.picture_kbit / link * 1000;
  }
  const double loss = std::max(report.loss, 0.0);
  if (loss >= kLossHigh || queueing > kQueueingHighMs) {
    // With 1000 kbit/s arriving, a target of 2000 drops to 850; the min keeps a target already
    // below that from rising.
    if (report.arrived_kbps > 0) {
      link_kbps_ = report.arrived_kbps;
      target_kbps_ = std::min(target_kbps_, kArrivedShare * report.arrived_kbps);
    } else {
      // A loss of 0.4 cuts the target by 20%, one of 0.1 by the minimum 15%, and no loss by more
      // than 45%.
      const double back_off = loss >= kLossHigh ? std::max(kQueueBackOff, std::min(loss, 0.9) / 2) : kQueueBackOff;
      target_kbps_ *= 1 - back_off;
    }
    hold_ = kHoldReports;
  } else if (hold_ > 0) {
    --hold_;
  } else if (loss < kLossLow && queueing < kQueueingLowMs) {
    // After a congestion at 1000 kbit/s the target climbs by 30 a report until it reaches 1150,
    // then by 8%.
    const bool probing = link_kbps_ > 0 && target_kbps_ < kProbeZone * link_kbps_;
    target_kbps_ = probing ? target_kbps_ + kProbeClimb * link_kbps_ : target_kbps_ * (1 + kClimb);
  }
  target_kbps_ = std::clamp(target_kbps_, std::min(min_kbps_, ceiling), ceiling);
  return target_kbps();
}

double ArrivedRate::Update(const Sample& sample) {
  if (!sample.have_report || sample.lsr == 0) return -1;
  const uint32_t time = sample.lsr + sample.dlsr;  // wraps like the NTP field
  if (!anchored_) {
    anchored_ = true;
    anchor_ = sample;
    return -1;
  }
  // Unsigned subtraction survives the wrap of the 32-bit time. A report older than the anchor
  // yields a huge span, so the kMaxSpan test catches it too.
  const uint32_t span = time - (anchor_.lsr + anchor_.dlsr);
  const bool went_back = sample.highest_seq < anchor_.highest_seq || sample.packets_sent < anchor_.packets_sent ||
                         sample.octets_sent < anchor_.octets_sent;
  if (span > kMaxSpan || went_back) {
    anchor_ = sample;
    return -1;
  }
  // The anchor stays, so the next report is measured over the longer span.
  if (span < kMinSpan) return -1;
  const double sequenced = static_cast<double>(sample.highest_seq - anchor_.highest_seq);
  const double lost = static_cast<double>(sample.lost - anchor_.lost);
  // Duplicates can make the lost count shrink; the clamp then stops arrivals from exceeding the
  // sequence numbers passed.
  const double arrived = std::clamp(sequenced - lost, 0.0, sequenced);
  const uint64_t packets = sample.packets_sent - anchor_.packets_sent;
  const uint64_t octets = sample.octets_sent - anchor_.octets_sent;
  double mean_bytes = 0;
  if (packets > 0) {
    mean_bytes = static_cast<double>(octets) / static_cast<double>(packets);
  } else if (sample.packets_sent > 0) {
    mean_bytes = static_cast<double>(sample.octets_sent) / static_cast<double>(sample.packets_sent);
  }
  anchor_ = sample;
  // 480 packets of 1000 bytes over 65536 units (1 s) give 3840 kbit/s.
  return arrived * mean_bytes * 8 / 1000 / (span / 65536.0);
}

SendShape ShapeFor(Content content, int source_width, int source_height, int max_fps, int max_kbps,
                   int target_kbps, int previous_step, int min_step) {
  SendShape shape;
  max_fps = std::max(max_fps, 1);
  // Despite the name, this is the share of the full rate still available: 1 means no shortage.
  const double shortage = std::clamp(static_cast<double>(target_kbps) / std::max(max_kbps, 1), 0.0, 1.0);
  if (content == Content::kDetail) {
    // 30 pictures at half the rate become 15. The lower bound gives way when max_fps itself is
    // under kMinDetailFps.
    shape.fps = std::clamp(static_cast<int>(std::lround(max_fps * shortage)), std::min(kMinDetailFps, max_fps),
                           max_fps);
    shape.width = source_width;
    shape.height = source_height;
    return shape;
  }
  // Motion: the share of the full area the budget pays for.
  const double pixels = static_cast<double>(source_width) * source_height * max_fps;
  // 1080p at 30 pictures needs about 1866 kbit/s, so 1000 pays for 0.54 of the area: step 2,
  // 1280x720.
  const double affordable = pixels > 0 ? target_kbps * 1000.0 / (pixels * kMotionMinBitsPerPixel) : 1.0;
  const double budget = std::min(shortage, affordable);
  int step = 0;
  while (step + 1 < kLadderSteps && Area(step) > budget) ++step;
  // Up from a smaller size only with a fifth to spare (or the whole budget).
  previous_step = std::clamp(previous_step, 0, kLadderSteps - 1);
  // Shrinking takes effect at once; only growth is delayed. From step 3, a budget of 0.5 covers
  // step 2's 0.444 but not 0.533, so step 3 stays.
  if (step < previous_step) {
    int up = previous_step;
    while (up > step && std::min(Area(up - 1) * 1.2, 1.0) <= budget) --up;
    step = up;
  }
  // Applied after the hysteresis, so a budget with room to spare cannot override it.
  step = std::max(step, std::clamp(min_step, 0, kLadderSteps - 1));
  shape.fps = max_fps;
  shape.scale_step = step;
  shape.width = step == 0 ? source_width : EvenScaled(source_width, step);
  shape.height = step == 0 ? source_height : EvenScaled(source_height, step);
  return shape;
}

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor

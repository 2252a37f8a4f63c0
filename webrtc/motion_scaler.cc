// Motion mode's picture size from the encoder's drops and quantizer.
#include "webrtc/motion_scaler.h"

#include <algorithm>

namespace talvor {
namespace vexa {
namespace webrtc {

void MotionScaler::Offered(int step, bool coded, int quantizer) {
  ++offered_;
  if (coded) {
    quantizer_sum_ += std::clamp(quantizer, 0, 63);
  } else {
    ++dropped_;
  }
  if (offered_ < kWindow) return;
  const int coded_count = offered_ - dropped_;
  const bool crowded = dropped_ > kMostDropped;
  const bool roomy = dropped_ == 0 && coded_count > 0 && quantizer_sum_ < kRoomQuantizer * coded_count;
  offered_ = 0;
  dropped_ = 0;
  quantizer_sum_ = 0;
  step = std::clamp(step, 0, last_step_);
  if (windows_since_up_ >= 0) ++windows_since_up_;
  if (crowded) {
    quiet_windows_ = 0;
    if (windows_since_up_ >= 0 && windows_since_up_ <= kQuietWindows) {
      // The larger size did not hold: wait longer before the next try.
      quiet_needed_ = std::min(quiet_needed_ * 2, kMaxQuietWindows);
    }
    windows_since_up_ = -1;
    min_step_ = std::min(step + 1, last_step_);
    return;
  }
  if (windows_since_up_ > kQuietWindows) {
    quiet_needed_ = kQuietWindows;
    windows_since_up_ = -1;
  }
  quiet_windows_ = roomy ? quiet_windows_ + 1 : 0;
  if (quiet_windows_ >= quiet_needed_ && min_step_ > 0) {
    min_step_ = std::max(std::min(min_step_, step) - 1, 0);
    quiet_windows_ = 0;
    windows_since_up_ = 0;
  }
}

bool MotionScaler::StepUpWhenStill() {
  if (min_step_ == 0) return false;
  --min_step_;
  offered_ = 0;
  dropped_ = 0;
  quantizer_sum_ = 0;
  quiet_windows_ = 0;
  windows_since_up_ = -1;  // not a trial of the content's cost
  return true;
}

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor

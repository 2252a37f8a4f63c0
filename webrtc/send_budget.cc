// The send budget's bucket.
#include "webrtc/send_budget.h"

#include <algorithm>

namespace talvor {
namespace vexa {
namespace webrtc {

bool SendBudget::Allows(int64_t now_ms, int kbps, double depth_bits) {
  depth_bits = std::max(depth_bits, 0.0);
  if (last_ms_ < 0) {
    tokens_bits_ = depth_bits;
  } else {
    // kbit/s is bit/ms.
    const double refill = static_cast<double>(std::max<int64_t>(now_ms - last_ms_, 0)) * std::max(kbps, 0);
    tokens_bits_ = std::min(tokens_bits_ + refill, depth_bits);
  }
  last_ms_ = now_ms;
  return tokens_bits_ >= 0;
}

void SendBudget::Spend(size_t bytes) { tokens_bits_ -= static_cast<double>(bytes) * 8; }

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor

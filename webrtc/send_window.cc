// The last second's coded bits.
#include "webrtc/send_window.h"

namespace talvor {
namespace vexa {
namespace webrtc {

void SendWindow::Add(int64_t time_ms, size_t bytes, bool key_frame) {
  const uint64_t bits = static_cast<uint64_t>(bytes) * 8;
  if (!key_frame) guess_bits_ = bits;
  coded_.push_back({time_ms, bits});
  bits_ += bits;
}

void SendWindow::Forget(int64_t now_ms) {
  // A picture belongs to the second ending at now_ms while it is less than
  // kSpanMs old.
  while (!coded_.empty() && coded_.front().time_ms <= now_ms - kSpanMs) {
    bits_ -= coded_.front().bits;
    coded_.pop_front();
  }
}

bool SendWindow::Allows(int64_t now_ms, int kbps) {
  Forget(now_ms);
  if (coded_.empty()) return true;
  // kbit/s is bit/ms.
  return bits_ + guess_bits_ <= static_cast<uint64_t>(kbps > 0 ? kbps : 0) * kSpanMs;
}

uint64_t SendWindow::BitsInSpan(int64_t now_ms) {
  Forget(now_ms);
  return bits_;
}

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor

// What the share may still code at the rate it aims at: a token bucket that
// fills at the target rate and that each coded picture empties by its bits.
#ifndef WEBRTC_SEND_BUDGET_H_
#define WEBRTC_SEND_BUDGET_H_

#include <cstddef>
#include <cstdint>

namespace talvor {
namespace vexa {
namespace webrtc {

// libvpx's rate control holds the rate over its buffer and may spend ahead
// within it, so a second with a key frame or a burst of change carries more
// than the rate, which on a narrow link is what overflows the queue. The
// encoder asks before each picture whether the budget is still there; a
// picture may overdraw it once, since its size is known only once coded.
// The bucket holds at most `depth_bits`: what a quiet spell saved may be
// spent at once on a change after it, so that a large picture (a key frame,
// a scroll) is followed at once by the small ones of the same screen rather
// than by a pause, after which the screen would have moved further and the
// next picture would cost as much again.
class SendBudget {
 public:
  // Whether a picture coded at `now_ms` (a clock that only goes forward)
  // is within the budget at `kbps` from the last call on.
  [[nodiscard]] bool Allows(int64_t now_ms, int kbps, double depth_bits);
  // A picture of `bytes` was coded.
  void Spend(size_t bytes);

 private:
  double tokens_bits_ = 0;  // below zero by at most one picture
  int64_t last_ms_ = -1;    // negative: the bucket starts full
};

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor

#endif  // WEBRTC_SEND_BUDGET_H_

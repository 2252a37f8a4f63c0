// The bits coded over the last second, so that no second of the share
// carries more than the rate it aims at.
#ifndef WEBRTC_SEND_WINDOW_H_
#define WEBRTC_SEND_WINDOW_H_

#include <cstddef>
#include <cstdint>
#include <deque>

namespace talvor {
namespace vexa {
namespace webrtc {

// libvpx's rate control holds the rate over its buffer (about a second and
// a half) and may spend ahead within it, so a second with a key frame or a
// burst of change can carry more than the rate; on a narrow link that
// second is what overflows the queue. The encoder asks before each picture
// whether it still fits the last second at the rate aimed at now, guessing
// its size from the last picture that was not a key frame (the next picture
// of the same screen is about as large). A second with nothing in it takes
// any picture: one larger than a second's budget can only go alone.
class SendWindow {
 public:
  static constexpr int64_t kSpanMs = 1000;

  // A picture of `bytes` coded at `time_ms` (a clock that only goes forward).
  void Add(int64_t time_ms, size_t bytes, bool key_frame);
  // Whether a picture as large as the last one that was not a key frame,
  // coded at `now_ms`, keeps the bits of the second up to it at or below
  // `kbps`.
  [[nodiscard]] bool Allows(int64_t now_ms, int kbps);
  // The bits coded in the second up to `now_ms`.
  uint64_t BitsInSpan(int64_t now_ms);

 private:
  struct Coded {
    int64_t time_ms;
    uint64_t bits;
  };
  void Forget(int64_t now_ms);
  std::deque<Coded> coded_;
  uint64_t bits_ = 0;
  uint64_t guess_bits_ = 0;  // the last picture that was not a key frame
};

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor

#endif  // WEBRTC_SEND_WINDOW_H_

// VP8 through libvpx, tuned for screen content: text and lines stay sharp,
// unchanged areas cost next to nothing, the bit rate holds.
#ifndef WEBRTC_VP8_ENCODER_H_
#define WEBRTC_VP8_ENCODER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/i420_picture.h"

namespace talvor {
namespace vexa {
namespace webrtc {

// One libvpx VP8 encoder in real-time mode on one thread. Not thread-safe:
// one thread encodes. The encoder is made on the first picture and made
// afresh (with a key frame) when the picture size changes.
//
// Settings and why:
// - Screen-content mode with the more eager rate control: a picture that
//   would overshoot the budget is coded again coarser or dropped, so the
//   constant bit rate holds (a dropped picture is better than a late one).
// - Static threshold 1: libvpx skips a macroblock whose prediction error is
//   below it; text changes are small, so only exact matches are skipped.
// - A fixed speed (a negative cpu-used): with a positive one libvpx picks
//   its speed from its own encode times and drifts to its fastest, blurriest
//   settings as soon as the machine is busy.
// - No look-ahead, one thread, key frames on request (and at least every
//   `key_frame_interval` pictures for viewers that join late).
class Vp8Encoder {
 public:
  struct Settings {
    int bitrate_kbps = 2000;
    int fps = 30;                  // the picture rate rate control plans for
    int max_quantizer = 56;        // 0..63: lower keeps detail and drops more pictures
    // libvpx's real-time speed, 4 (best) .. 16 (fastest). At 6 the motion
    // search still finds a scroll of text; from 8 on it codes much of it
    // afresh (about 8 dB less for scrolling text at the same rate).
    int speed = 6;
    int key_frame_interval = 300;  // pictures
    // libvpx's screen-content mode: 1 codes for screen content, 2 also
    // codes a picture that would overshoot again coarser, or drops it.
    int screen_content_mode = 2;
    // Macroblocks whose prediction error is under this are skipped.
    unsigned static_threshold = 1;
    // Each frame's probabilities stand alone (a lost frame does not spoil
    // the next ones' entropy decoding).
    bool error_resilient = true;
    // Rate control's buffer, in milliseconds of the target rate: the level
    // it aims at, and the share of that level (percent) under which it
    // drops pictures.
    unsigned buffer_optimal_ms = 600;
    unsigned drop_frame_threshold = 30;
    // Pictures refer to the golden frame as well as the last one.
    bool use_golden = true;
  };

  enum class Outcome { kEncoded, kDropped, kFailed };

  struct Output {
    std::vector<uint8_t> data;  // one VP8 frame; empty when dropped
    bool key_frame = false;
    int quantizer = -1;  // 0..63 of the last coded picture
  };

  explicit Vp8Encoder(Settings settings);
  ~Vp8Encoder();
  Vp8Encoder(const Vp8Encoder&) = delete;
  Vp8Encoder& operator=(const Vp8Encoder&) = delete;

  // A new target rate or picture rate; takes effect with the next picture.
  void SetRate(int bitrate_kbps, int fps);
  // The most a picture, key frames included, should take (kbit), from the
  // next picture on; 0: no cap beyond the rate's own. With a cap, rate
  // control may code as coarsely as VP8 goes (quantizer 63, above
  // `max_quantizer`), plans key frames at the cap and drops no picture (the
  // caller decides which pictures to hand in): on a narrow link a coarse
  // picture that the next ones sharpen is better than one that overflows
  // the link's queue and is lost. A picture may still exceed the
  // cap when even the coarsest coding of it is larger (a key frame of a
  // screen full of text).
  void SetPictureCap(int max_kbit);
  const Settings& settings() const { return settings_; }

  // Codes one picture shown at `time_ms` (a clock that only goes forward).
  // kDropped when rate control let it go; kFailed with the cause in `error`.
  [[nodiscard]] Outcome Encode(const media::I420Picture& picture, int64_t time_ms, bool force_key_frame,
                               Output* output, std::string* error);

 private:
  struct Codec;
  bool Open(int width, int height, std::string* error);
  bool ApplyRate(std::string* error);
  unsigned MaxQuantizer() const;
  unsigned MaxIntraPercent() const;
  unsigned DropFrameThreshold() const;

  Settings settings_;
  int picture_cap_kbit_ = 0;
  bool rate_changed_ = false;
  std::unique_ptr<Codec> codec_;
};

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor

#endif  // WEBRTC_VP8_ENCODER_H_

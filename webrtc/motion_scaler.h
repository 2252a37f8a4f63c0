// Motion mode's picture size from what the encoder does with the pictures
// it is offered: smaller when rate control drops pictures, larger again
// when pictures fit with room to spare.
#ifndef WEBRTC_MOTION_SCALER_H_
#define WEBRTC_MOTION_SCALER_H_

namespace talvor {
namespace vexa {
namespace webrtc {

// Motion mode promises the picture rate. The size the budget pays for
// (ShapeFor) assumes a cost per pixel, but what a picture costs depends on
// what it shows: a terminal scrolling a few lines a picture moves its text
// further than VP8's motion search reaches, so each 1080p picture is coded
// almost afresh (about 400 kbit) and rate control lets only about five of
// thirty a second through. Smaller pictures cost less than their area says
// (the same scroll is fewer pixels, within the search's reach), so the
// scaler takes the size down a step of the ladder whenever rate control
// drops more than kMostDropped of a window of kWindow pictures offered,
// and up a step after kQuietWindows windows in a row without a drop and
// with the quantizer under kRoomQuantizer on average. A size change costs
// a key frame, so a step up that is followed by a step down within
// kQuietWindows windows doubles the quiet time asked before the next one
// (up to kMaxQuietWindows); a step up that holds resets it. A still screen
// offers no windows (its picture is sent once a second), so a still, sharp
// picture takes the size up a step at once.
//
// Pure arithmetic, no clock: one call per changed picture offered to the
// encoder (the refinement of a still picture says nothing of the content's
// cost, and is dropped while a size change's key frame drains).
class MotionScaler {
 public:
  static constexpr int kWindow = 15;
  static constexpr int kMostDropped = 3;
  static constexpr int kQuietWindows = 6;
  static constexpr int kMaxQuietWindows = 48;
  static constexpr int kRoomQuantizer = 40;

  // `last_step`: the ladder's last step (the smallest size).
  explicit MotionScaler(int last_step) : last_step_(last_step) {}

  // One picture offered at ladder step `step`: coded with `quantizer`
  // (0..63), or dropped by rate control.
  void Offered(int step, bool coded, int quantizer);
  // The screen is still and its picture sharp: the size may go a step up
  // at once (no window of pictures comes while nothing changes). False when
  // it is at the full size already.
  bool StepUpWhenStill();
  // The smallest step (largest size) the next picture may have.
  int min_step() const { return min_step_; }

 private:
  const int last_step_;
  int min_step_ = 0;
  int offered_ = 0;
  int dropped_ = 0;
  int quantizer_sum_ = 0;
  int quiet_windows_ = 0;
  int quiet_needed_ = kQuietWindows;
  int windows_since_up_ = -1;  // negative: no step up on trial
};

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor

#endif  // WEBRTC_MOTION_SCALER_H_

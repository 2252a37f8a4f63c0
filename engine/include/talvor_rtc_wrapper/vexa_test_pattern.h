// The moving test pattern of the engine's screen capture, and helpers that
// let a receiver verify a frame's content, order and capture time.
//
// An I420 frame of frame number f (width w, height h, both even) holds
//   Y(x, y)   = (x + y + 3f) mod 256           for 0 <= x < w, 0 <= y < h
//   U(cx, cy) = (cx + f) mod 256               for 0 <= cx < w/2, 0 <= cy < h/2
//   V(cx, cy) = (cy + 2f) mod 256
// except for the stamp: the first kStampBytes bytes of the Y plane (row 0,
// x < 16) carry the frame number (4 bytes), the capture time in ns of
// std::chrono::steady_clock (8 bytes) and a check value (4 bytes), each in
// little-endian byte order. The strides equal the widths (w, w/2, w/2).
#ifndef ENGINE_INCLUDE_TALVOR_RTC_WRAPPER_VEXA_TEST_PATTERN_H_
#define ENGINE_INCLUDE_TALVOR_RTC_WRAPPER_VEXA_TEST_PATTERN_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "talvor_rtc_wrapper/vexa_video_frame.h"

namespace talvor {
namespace vexa {
namespace pattern {

inline constexpr int kStampBytes = 16;
inline constexpr int kMinWidth = kStampBytes;

inline uint8_t ExpectedY(uint32_t frame, int x, int y) {
  return static_cast<uint8_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(y) + 3u * frame);
}
inline uint8_t ExpectedU(uint32_t frame, int cx, int /*cy*/) {
  return static_cast<uint8_t>(static_cast<uint32_t>(cx) + frame);
}
inline uint8_t ExpectedV(uint32_t frame, int /*cx*/, int cy) {
  return static_cast<uint8_t>(static_cast<uint32_t>(cy) + 2u * frame);
}

// Writes the stamp into the first kStampBytes bytes of a Y plane.
void WriteStamp(uint8_t* y_plane, uint32_t frame, int64_t capture_time_ns);

// Reads the stamp from a Y plane of `y_length` bytes. Returns false when the
// plane is too short or the check value does not match.
[[nodiscard]] bool DecodeStamp(const uint8_t* y_plane, std::size_t y_length, uint32_t* frame,
                               int64_t* capture_time_ns);

// Checks every byte of an I420 frame's planes (strides as given) against the
// pattern of frame `frame`, skipping the stamp. On a mismatch returns false
// and, when `error` is not null, says where.
[[nodiscard]] bool CheckI420(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                             int height, int y_stride, int u_stride, int v_stride, uint32_t frame,
                             std::string* error);

// The same for a delivered frame record: type, sizes, strides, lengths,
// attribute 1 against the stamp and the planes.
[[nodiscard]] bool CheckFrame(const VexaVideoFrame& frame, std::string* error);

// Hands out I420 frames of one size with the pattern. Most of a frame is not
// written per frame: the Y and V planes of frame f are windows, 3f mod 256 and
// 2f mod 256 rows down, into planes 255 rows taller that are written once;
// only the U plane (a sixth of the frame) and the stamp's row are written per
// frame. The memory is the writer's own, reused from frame to frame; holders
// of a frame only read its planes (Stamp excepted), since the next frames
// show the same bytes.
class I420PatternWriter {
 public:
  // `width` even and at least kMinWidth, `height` even and at least 2.
  I420PatternWriter(int width, int height);

  // Sets up the pattern of `frame` and returns the record (type, sizes,
  // strides, planes, lengths, frame number). The planes stay valid until the
  // next Fill or the writer's end.
  VexaVideoFrame Fill(uint32_t frame);
  // Writes the stamp into a record from Fill and sets its capture time; done
  // last so that the time is taken once the picture is ready.
  static void Stamp(VexaVideoFrame* frame, int64_t capture_time_ns);

  int width() const { return width_; }
  int height() const { return height_; }
  // The bytes of one frame's three planes.
  std::size_t frame_bytes() const {
    return static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 3 / 2;
  }

 private:
  static constexpr std::size_t kRowShifts = 256;  // the pattern's rows repeat mod 256

  int width_;
  int height_;
  std::vector<uint8_t> tall_y_;  // Y rows 0 .. height + 254 of frame 0
  std::vector<uint8_t> tall_v_;  // V rows 0 .. height / 2 + 254 of frame 0
  std::vector<uint8_t> u_;       // the U plane of the latest frame
  std::vector<uint8_t> ramp_;    // ramp_[i] = i mod 256
  std::size_t stamped_row_ = 0;  // the tall Y row the latest frame starts at
};

}  // namespace pattern
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_INCLUDE_TALVOR_RTC_WRAPPER_VEXA_TEST_PATTERN_H_

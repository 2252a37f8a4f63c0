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

// Fills I420 frames of one size with the pattern, in about one pass over the
// frame: each row is copied from a precomputed ramp. Keeps its own frame
// memory, reused from frame to frame.
class I420PatternWriter {
 public:
  // `width` even and at least kMinWidth, `height` even and at least 2.
  I420PatternWriter(int width, int height);

  // Fills the frame memory with the pattern of `frame` and returns the record
  // (type, sizes, strides, planes, lengths, frame number). The planes stay
  // valid until the next Fill or the writer's end.
  VexaVideoFrame Fill(uint32_t frame);
  // Writes the stamp into a record from Fill and sets its capture time; done
  // last so that the time is taken once the picture is ready.
  static void Stamp(VexaVideoFrame* frame, int64_t capture_time_ns);

  std::size_t frame_bytes() const { return memory_.size(); }

 private:
  int width_;
  int height_;
  std::vector<uint8_t> ramp_;    // ramp_[i] = i mod 256
  std::vector<uint8_t> memory_;  // Y, U, V back to back
};

}  // namespace pattern
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_INCLUDE_TALVOR_RTC_WRAPPER_VEXA_TEST_PATTERN_H_

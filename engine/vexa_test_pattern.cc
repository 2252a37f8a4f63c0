// The screen capture's test pattern: writing it cheaply, and checking it.
#include "talvor_rtc_wrapper/vexa_test_pattern.h"

#include <cstring>

#include "engine/i420_frame_shape.h"

namespace talvor {
namespace vexa {
namespace pattern {
namespace {

// Mixed into the check value so that pattern bytes do not pass as a stamp.
constexpr uint32_t kStampMagic = 0x5A17C0DEu;

// The product wraps modulo 2^32, and both halves of the time are folded in, so a change in either
// half alone changes the result. For frame 0 at time 0 it is 0x5A17C0DE, so sixteen zero bytes do
// not decode as a stamp.
uint32_t CheckValue(uint32_t frame, int64_t time_ns) {
  const uint64_t t = static_cast<uint64_t>(time_ns);
  return (frame * 2654435761u) ^ static_cast<uint32_t>(t) ^ static_cast<uint32_t>(t >> 32) ^
         kStampMagic;
}

// Writes the lowest byte first whatever the host's byte order: 0x01020304 in 4 bytes becomes 04 03
// 02 01.
void PutLittleEndian(uint8_t* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLittleEndian(const uint8_t* in, int bytes) {
  uint64_t value = 0;
  // The byte is widened before the shift, because a shift of 32 or more on a promoted int would be
  // undefined.
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
  return value;
}

std::string Where(const char* plane, int x, int y, int got, int want) {
  return std::string(plane) + "(" + std::to_string(x) + "," + std::to_string(y) + ") is " +
         std::to_string(got) + ", expected " + std::to_string(want);
}

}  // namespace

// Overwrites the first 16 bytes of the plane: frame number in 0 to 3, time in 4 to 11, check value
// in 12 to 15. The caller must provide that room.
void WriteStamp(uint8_t* y_plane, uint32_t frame, int64_t capture_time_ns) {
  PutLittleEndian(y_plane, frame, 4);
  PutLittleEndian(y_plane + 4, static_cast<uint64_t>(capture_time_ns), 8);
  PutLittleEndian(y_plane + 12, CheckValue(frame, capture_time_ns), 4);
}

// Both outputs may be null, and neither is written unless the check value matches.
bool DecodeStamp(const uint8_t* y_plane, std::size_t y_length, uint32_t* frame,
                 int64_t* capture_time_ns) {
  if (y_plane == nullptr || y_length < static_cast<std::size_t>(kStampBytes)) return false;
  const auto number = static_cast<uint32_t>(GetLittleEndian(y_plane, 4));
  const auto time = static_cast<int64_t>(GetLittleEndian(y_plane + 4, 8));
  if (static_cast<uint32_t>(GetLittleEndian(y_plane + 12, 4)) != CheckValue(number, time)) {
    return false;
  }
  if (frame != nullptr) *frame = number;
  if (capture_time_ns != nullptr) *capture_time_ns = time;
  return true;
}

// Compares every pixel and stops at the first mismatch. It takes sizes and strides on trust, so
// the caller must know that the planes really hold that much; error may be null.
bool CheckI420(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
               int y_stride, int u_stride, int v_stride, uint32_t frame, std::string* error) {
  auto fail = [error](std::string what) {
    if (error != nullptr) *error = std::move(what);
    return false;
  };
  if (y == nullptr || u == nullptr || v == nullptr) return fail("missing plane");
  for (int row = 0; row < height; ++row) {
    // The start of row 0 holds the stamp instead of the pattern, so comparison begins after it
    // there and at column 0 in other rows.
    for (int x = row == 0 ? kStampBytes : 0; x < width; ++x) {
      const uint8_t got = y[static_cast<std::size_t>(row) * y_stride + x];
      if (got != ExpectedY(frame, x, row)) return fail(Where("Y", x, row, got, ExpectedY(frame, x, row)));
    }
  }
  for (int row = 0; row < height / 2; ++row) {
    for (int x = 0; x < width / 2; ++x) {
      const uint8_t got_u = u[static_cast<std::size_t>(row) * u_stride + x];
      if (got_u != ExpectedU(frame, x, row)) return fail(Where("U", x, row, got_u, ExpectedU(frame, x, row)));
      const uint8_t got_v = v[static_cast<std::size_t>(row) * v_stride + x];
      if (got_v != ExpectedV(frame, x, row)) return fail(Where("V", x, row, got_v, ExpectedV(frame, x, row)));
    }
  }
  return true;
}

// The order of the tests matters: size, strides and plane lengths are settled first, because
// CheckI420 reads the planes without any bounds of its own.
bool CheckFrame(const VexaVideoFrame& frame, std::string* error) {
  auto fail = [error](const char* what) {
    if (error != nullptr) *error = what;
    return false;
  };
  if (frame.type != VexaVideoFrameType::kI420) return fail("not an I420 frame");
  const int w = frame.width;
  const int h = frame.height;
  if (w < kMinWidth || h < 2 || w % 2 != 0 || h % 2 != 0) return fail("bad picture size");
  if (frame.strides[0] != w || frame.strides[1] != w / 2 || frame.strides[2] != w / 2) {
    return fail("strides differ from the widths");
  }
  // For 1280x720 the luma plane must be 921600 bytes and each chroma plane 230400.
  const auto luma = static_cast<uint32_t>(w) * static_cast<uint32_t>(h);
  if (frame.plane_lengths[0] != luma || frame.plane_lengths[1] != luma / 4 ||
      frame.plane_lengths[2] != luma / 4) {
    return fail("plane lengths differ from the picture size");
  }
  uint32_t number = 0;
  int64_t time = 0;
  if (!DecodeStamp(frame.planes[0], frame.plane_lengths[0], &number, &time)) {
    return fail("no valid stamp");
  }
  if (number != frame.frame_number || time != frame.capture_time_ns) {
    return fail("stamp differs from the frame attributes");
  }
  return CheckI420(frame.planes[0], frame.planes[1], frame.planes[2], w, h, frame.strides[0],
                   frame.strides[1], frame.strides[2], number, error);
}

I420PatternWriter::I420PatternWriter(int width, int height)
    : width_(width), height_(height) {
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t cw = w / 2;
  const std::size_t rows = static_cast<std::size_t>(height);
  // Frame f's Y plane is rows 3f mod 256 on of a plane 255 rows taller (row r
  // of it starts at r and counts up), and its V plane likewise rows 2f mod 256
  // on: both are written once, here.
  tall_y_.resize(w * (rows + kRowShifts - 1));
  for (std::size_t r = 0; r < rows + kRowShifts - 1; ++r) {
    for (std::size_t x = 0; x < w; ++x) tall_y_[r * w + x] = static_cast<uint8_t>(r + x);
  }
  tall_v_.resize(cw * (rows / 2 + kRowShifts - 1));
  for (std::size_t r = 0; r < rows / 2 + kRowShifts - 1; ++r) {
    std::memset(tall_v_.data() + r * cw, static_cast<uint8_t>(r), cw);
  }
  u_.resize(cw * (rows / 2));
  // A U row may start at any offset from 0 to 255 and needs cw bytes from there, hence the extra
  // length.
  ramp_.resize(cw + kRowShifts);
  for (std::size_t i = 0; i < ramp_.size(); ++i) ramp_[i] = static_cast<uint8_t>(i);
}

// Returns pointers into the writer's own memory, so the next Fill alters the picture of an earlier
// record. Y and V are only chosen by offset: frame 100 starts Y at row 300 mod 256 = 44 and V at
// row 200.
VexaVideoFrame I420PatternWriter::Fill(uint32_t frame) {
  const std::size_t w = static_cast<std::size_t>(width_);
  const std::size_t cw = w / 2;
  // The previous frame's stamp sits in the tall Y plane: put the pattern back.
  uint8_t* const stamped = tall_y_.data() + stamped_row_ * w;
  for (int x = 0; x < kStampBytes; ++x) stamped[x] = static_cast<uint8_t>(stamped_row_ + x);
  // Must come after the restore above, which still needs the previous frame's row.
  stamped_row_ = ExpectedY(frame, 0, 0);
  uint8_t* const y = tall_y_.data() + stamped_row_ * w;
  uint8_t* const v = tall_v_.data() + static_cast<std::size_t>(ExpectedV(frame, 0, 0)) * cw;
  // Every U row of a frame is the same slice of the ramp: the one plane
  // written per frame, a sixth of the frame's bytes.
  uint8_t* const u = u_.data();
  const uint8_t* const u_row = ramp_.data() + ExpectedU(frame, 0, 0);
  for (int row = 0; row < height_ / 2; ++row) std::memcpy(u + row * cw, u_row, cw);
  return I420FrameShape{width_, height_}.Record({y, u, v}, frame);
}

// Writes into the tall Y plane through the record. Use it only on the record of the latest Fill:
// the next Fill repairs just that one row, and a stamp left elsewhere would show up in later
// frames.
void I420PatternWriter::Stamp(VexaVideoFrame* frame, int64_t capture_time_ns) {
  WriteStamp(frame->planes[0], frame->frame_number, capture_time_ns);
  frame->capture_time_ns = capture_time_ns;
}

}  // namespace pattern
}  // namespace vexa
}  // namespace talvor

// The frame message of the raw-data channel, both directions: the plane
// rules of each frame type, the host's packing of a frame into the message,
// and the parent's checked decoding of a received message.
#ifndef BASE_INTERNAL_PROTOCOL_VEXA_FRAME_MESSAGE_H_
#define BASE_INTERNAL_PROTOCOL_VEXA_FRAME_MESSAGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/internal/protocol/vexa_ipc_messages.h"

namespace talvor {
namespace vexa {

// What the plane section of a frame type holds: how many planes it fills,
// bytes per pixel of the first plane, and whether the two chroma planes have
// half the rows (I420) or all of them (I422). Chroma planes are half as wide,
// rounded up.
struct FramePlaneLayout {
  int planes = 0;
  int64_t first_plane_bytes_per_pixel = 1;
  bool half_height_chroma = false;
};

// The layout of a frame type: three planes for I420 and I422 (types 0 and
// 1), one packed plane of four bytes per pixel for RGBA and BGRA (2 and 3).
// False, with no planes, for any other value.
[[nodiscard]] bool FramePlaneLayoutOf(uint32_t frame_type, FramePlaneLayout* layout);

// How many planes of the plane section a frame type fills (none for an
// unknown type). The section's length is the sum of all three plane lengths
// whatever the type; bytes of the planes a type does not fill stay zero.
[[nodiscard]] int PlaneCountOfFrameType(uint32_t frame_type);

// One piece of a frame message: the message is its pieces joined in order.
struct FrameMessagePiece {
  const void* data = nullptr;
  size_t size = 0;
};

// Lays out the frame message of `frame` under `header` (its encoded header)
// as at most four pieces and returns their count. At most `capacity` bytes of
// the message are kept (the raw-data slot's size; what lies beyond would be
// cut by the channel anyway), and no piece is longer than `capacity`.
//  - A three-plane frame whose planes are all present travels as the header
//    and its three planes, read where they lie: no copy, no heap.
//  - Any other frame is written into `*area` (allocated here, zero-filled):
//    the header, then the planes its type fills; a null plane, the planes
//    an unknown type does not fill and the planes a type leaves out stay zero.
// The pieces point into `header`, the frame's planes and `*area`, which must
// outlive them.
[[nodiscard]] size_t PackFrameMessage(const VexaVideoFrame& frame,
                                      const VexaVideoFrameHeader& header, size_t capacity,
                                      std::unique_ptr<char[]>* area,
                                      FrameMessagePiece (&pieces)[4]);

// A frame message as the parent received it: the decoded header, checked
// against the bytes that arrived, and views of the planes inside the
// received block, valid only as long as the block.
//
// A frame handed out by DecodeHostFrame is consistent: its sizes, strides and
// plane lengths describe a picture that lies inside the planes the header
// states, and those planes lie inside the block that arrived, except where
// the message was cut to the raw-data slot (truncated(); then the views stop
// at the end of what arrived).
struct HostFrame {
  VexaVideoFrameHeader header{};
  // The planes that the frame type carries (types 0 and 1: three; types 2
  // and 3: the first alone). A plane that the type does not carry is null
  // with size 0.
  const uint8_t* plane[3] = {nullptr, nullptr, nullptr};
  // Bytes of each plane that arrived: the header's length, or less when the
  // message was cut to the raw-data slot.
  uint32_t plane_size[3] = {0, 0, 0};
  // Length of the message the header describes, and the part of it that
  // arrived.
  uint64_t stated_size = 0;
  size_t block_size = 0;

  [[nodiscard]] bool truncated() const { return block_size < stated_size; }
};

// Decodes the frame message of `received` bytes (what actually arrived) at
// the start of `block`. Every header field comes from another process and is
// checked before anything is derived from it:
//  - the block holds a whole header, and the length the header states
//    (header plus the three plane lengths) equals `received`, or exceeds it
//    when exactly a full raw-data slot arrived (a message cut to the slot);
//  - the frame type is one the host sends (0 to 3) and the reserved word is 0;
//  - width and height are positive; each stride the type uses is at least
//    the row width in bytes, and each plane length covers stride x rows
//    (rows and chroma widths rounded up), all in 64-bit arithmetic;
//  - the capture time is not negative.
// Returns false, with `*why` (if not null) saying which field disagrees,
// for any other block; `*frame` is then to be ignored.
[[nodiscard]] bool DecodeHostFrame(const uint8_t* block, size_t received, HostFrame* frame,
                                   std::string* why = nullptr);

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_PROTOCOL_VEXA_FRAME_MESSAGE_H_

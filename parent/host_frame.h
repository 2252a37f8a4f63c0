// A frame as the parent receives it from the host's raw-data channel: the
// decoded header, checked against the bytes that arrived, and views of the
// planes inside the received block.
#ifndef PARENT_HOST_FRAME_H_
#define PARENT_HOST_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/internal/protocol/vexa_ipc_messages.h"

namespace talvor {
namespace vexa {
namespace parent {

// Views into the receive buffer: valid only during the frame callback.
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

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

#endif  // PARENT_HOST_FRAME_H_

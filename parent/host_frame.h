// A frame as the parent receives it from the host's raw-data channel: the
// decoded header and views of the planes inside the received block.
#ifndef PARENT_HOST_FRAME_H_
#define PARENT_HOST_FRAME_H_

#include <cstddef>
#include <cstdint>

#include "base/internal/protocol/vexa_ipc_messages.h"

namespace talvor {
namespace vexa {
namespace parent {

// Views into the receive buffer: valid only during the frame callback.
struct HostFrame {
  VexaVideoFrameHeader header{};
  // The planes that the frame type carries (types 0 and 1: three; types 2
  // and 3: the first alone; others: none). A plane that the type does not
  // carry is null with size 0.
  const uint8_t* plane[3] = {nullptr, nullptr, nullptr};
  // Bytes of each plane that arrived: the header's length, or less when the
  // message was cut to the raw-data slot.
  uint32_t plane_size[3] = {0, 0, 0};
  // Length of the message the header describes, and the part of it that the
  // slot could carry.
  uint64_t stated_size = 0;
  size_t block_size = 0;

  [[nodiscard]] bool truncated() const { return block_size < stated_size; }
};

// Decodes the frame message at the start of a raw-data buffer of `capacity`
// bytes (the receiver always hands over its whole buffer). The real block
// size comes from the header and is never taken beyond `capacity`. False
// when the buffer cannot even hold a header.
[[nodiscard]] bool DecodeHostFrame(const uint8_t* buffer, size_t capacity, HostFrame* frame);

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

#endif  // PARENT_HOST_FRAME_H_

// Decoding of frame messages received on the raw-data channel.
#include "parent/host_frame.h"

#include <algorithm>

namespace talvor {
namespace vexa {
namespace parent {

bool DecodeHostFrame(const uint8_t* buffer, size_t capacity, HostFrame* frame) {
  *frame = HostFrame{};
  if (!DecodeVideoFrameHeader(buffer, capacity, &frame->header)) return false;
  frame->stated_size = VideoFrameMessageLength(frame->header);
  frame->block_size =
      static_cast<size_t>(std::min<uint64_t>(frame->stated_size, capacity));

  // Planes lie back to back after the header; each view stops at the end of
  // the block, so a cut message gives shorter (or empty) planes.
  uint64_t offset = kVideoFrameHeaderSize;
  const int planes = PlaneCountOfFrameType(frame->header.frame_type);
  for (int i = 0; i < planes; ++i) {
    const uint64_t length = frame->header.plane_length[i];
    const uint64_t available = offset < frame->block_size ? frame->block_size - offset : 0;
    frame->plane_size[i] = static_cast<uint32_t>(std::min(length, available));
    frame->plane[i] = frame->plane_size[i] > 0 ? buffer + offset : nullptr;
    offset += length;
  }
  return true;
}

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

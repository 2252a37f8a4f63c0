// Decoding and checking of frame messages received on the raw-data channel.
#include "parent/host_frame.h"

#include <algorithm>
#include <string>

namespace talvor {
namespace vexa {
namespace parent {

namespace {

// What a frame type's planes hold: how many planes, bytes per pixel of the
// first plane, and how the two chroma planes are subsampled.
struct PlaneLayout {
  int planes = 0;
  int64_t first_plane_bytes_per_pixel = 1;
  bool half_height_chroma = false;
};

bool LayoutOfType(uint32_t frame_type, PlaneLayout* layout) {
  switch (frame_type) {
    case 0:  // I420
      *layout = {3, 1, true};
      return true;
    case 1:  // I422
      *layout = {3, 1, false};
      return true;
    case 2:  // RGBA
    case 3:  // BGRA
      *layout = {1, 4, false};
      return true;
    default:
      return false;
  }
}

bool Refuse(std::string* why, std::string reason) {
  if (why != nullptr) *why = std::move(reason);
  return false;
}

// Checks the picture values against the plane lengths the header states.
// Every product is taken in 64 bits from values already known to be
// positive, so nothing wraps.
bool PictureFitsPlanes(const VexaVideoFrameHeader& header, const PlaneLayout& layout,
                       std::string* why) {
  const int64_t width = header.picture[0];
  const int64_t height = header.picture[1];
  if (width <= 0 || height <= 0) {
    return Refuse(why, "picture size " + std::to_string(width) + "x" + std::to_string(height) +
                           " is not positive");
  }
  const int64_t chroma_width = (width + 1) / 2;
  const int64_t chroma_height = layout.half_height_chroma ? (height + 1) / 2 : height;
  for (int i = 0; i < layout.planes; ++i) {
    const int64_t row_bytes = i == 0 ? width * layout.first_plane_bytes_per_pixel : chroma_width;
    const int64_t rows = i == 0 ? height : chroma_height;
    const int64_t stride = header.picture[2 + i];
    if (stride < row_bytes) {
      return Refuse(why, "stride " + std::to_string(stride) + " of plane " + std::to_string(i) +
                             " is shorter than its row of " + std::to_string(row_bytes) +
                             " bytes");
    }
    // stride < 2^31 and rows < 2^31: the product fits 62 bits.
    const int64_t needed = stride * rows;
    if (static_cast<uint64_t>(needed) > header.plane_length[i]) {
      return Refuse(why, "plane " + std::to_string(i) + " of " +
                             std::to_string(header.plane_length[i]) + " bytes cannot hold " +
                             std::to_string(rows) + " rows of stride " + std::to_string(stride));
    }
  }
  return true;
}

}  // namespace

bool DecodeHostFrame(const uint8_t* block, size_t received, HostFrame* frame, std::string* why) {
  *frame = HostFrame{};
  if (!DecodeVideoFrameHeader(block, received, &frame->header)) {
    return Refuse(why, "a block of " + std::to_string(received) +
                           " bytes is shorter than a frame header");
  }
  const VexaVideoFrameHeader& header = frame->header;
  frame->stated_size = VideoFrameMessageLength(header);
  frame->block_size = received;
  // A message longer than the slot arrives as exactly one full slot; any
  // other difference between what the header states and what arrived means
  // the header is wrong.
  const bool cut_to_slot = received == static_cast<size_t>(kRawDataSlotSize) &&
                           frame->stated_size > received;
  if (frame->stated_size != received && !cut_to_slot) {
    return Refuse(why, "the header states a message of " + std::to_string(frame->stated_size) +
                           " bytes but " + std::to_string(received) + " arrived");
  }
  PlaneLayout layout;
  if (!LayoutOfType(header.frame_type, &layout)) {
    return Refuse(why, "unknown frame type " + std::to_string(header.frame_type));
  }
  if (header.reserved != 0) return Refuse(why, "the reserved header word is not zero");
  if (header.attribute2 < 0) {
    return Refuse(why, "capture time " + std::to_string(header.attribute2) + " is negative");
  }
  if (!PictureFitsPlanes(header, layout, why)) return false;

  // Planes lie back to back after the header; each view stops at the end of
  // what arrived, so a cut message gives shorter (or empty) planes.
  uint64_t offset = kVideoFrameHeaderSize;
  for (int i = 0; i < layout.planes; ++i) {
    const uint64_t length = header.plane_length[i];
    const uint64_t available = offset < received ? received - offset : 0;
    frame->plane_size[i] = static_cast<uint32_t>(std::min(length, available));
    frame->plane[i] = frame->plane_size[i] > 0 ? block + offset : nullptr;
    offset += length;
  }
  return true;
}

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

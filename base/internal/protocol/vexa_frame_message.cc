// Packing and checked decoding of the raw-data channel's frame message.
#include "base/internal/protocol/vexa_frame_message.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace talvor {
namespace vexa {

namespace {

// Fills the plane section of a frame message. `section` holds `room` bytes,
// already zero; the section's full length is the sum of the three plane
// lengths, of which only `room` bytes are kept. A null plane leaves its bytes
// zero.
void FillPlaneSection(const VexaVideoFrame& frame, char* section, size_t room) {
  // An unknown type fills no plane: its section travels as zero bytes.
  const int plane_count = PlaneCountOfFrameType(static_cast<uint32_t>(frame.type));
  size_t offset = 0;
  for (int i = 0; i < plane_count && offset < room; ++i) {
    const size_t kept = std::min<size_t>(frame.plane_lengths[i], room - offset);
    if (frame.planes[i] != nullptr) {
      std::memcpy(section + offset, frame.planes[i], kept);
    }
    offset += kept;
  }
}

bool Refuse(std::string* why, std::string reason) {
  if (why != nullptr) *why = std::move(reason);
  return false;
}

// Checks the picture values against the plane lengths the header states.
// Every product is taken in 64 bits from values already known to be
// positive, so nothing wraps.
bool PictureFitsPlanes(const VexaVideoFrameHeader& header, const FramePlaneLayout& layout,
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

bool FramePlaneLayoutOf(uint32_t frame_type, FramePlaneLayout* layout) {
  switch (frame_type) {
    case static_cast<uint32_t>(VexaVideoFrameType::kI420):
      *layout = {3, 1, true};
      return true;
    case static_cast<uint32_t>(VexaVideoFrameType::kI422):
      *layout = {3, 1, false};
      return true;
    case static_cast<uint32_t>(VexaVideoFrameType::kRgba):
    case static_cast<uint32_t>(VexaVideoFrameType::kBgra):
      *layout = {1, 4, false};
      return true;
    default:
      *layout = FramePlaneLayout{};
      return false;
  }
}

int PlaneCountOfFrameType(uint32_t frame_type) {
  FramePlaneLayout layout;
  return FramePlaneLayoutOf(frame_type, &layout) ? layout.planes : 0;
}

size_t PackFrameMessage(const VexaVideoFrame& frame, const VexaVideoFrameHeader& header,
                        size_t capacity, std::unique_ptr<char[]>* area,
                        FrameMessagePiece (&pieces)[4]) {
  bool planes_in_place = PlaneCountOfFrameType(static_cast<uint32_t>(frame.type)) == 3;
  for (int i = 0; i < 3 && planes_in_place; ++i) {
    planes_in_place = frame.planes[i] != nullptr || frame.plane_lengths[i] == 0;
  }
  if (planes_in_place) {
    pieces[0] = {&header, std::min(sizeof(header), capacity)};
    for (int i = 0; i < 3; ++i) {
      pieces[1 + i] = {frame.planes[i], std::min<size_t>(frame.plane_lengths[i], capacity)};
    }
    return 4;
  }
  // The full length is computed without overflow, and the header states
  // every plane length.
  const size_t size = static_cast<size_t>(
      std::min<uint64_t>(VideoFrameMessageLength(header), static_cast<uint64_t>(capacity)));
  area->reset(new char[size]());
  const size_t header_kept = std::min(sizeof(header), size);
  std::memcpy(area->get(), &header, header_kept);
  FillPlaneSection(frame, area->get() + header_kept, size - header_kept);
  pieces[0] = {area->get(), size};
  return 1;
}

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
  FramePlaneLayout layout;
  if (!FramePlaneLayoutOf(header.frame_type, &layout)) {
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

}  // namespace vexa
}  // namespace talvor

// The memory shape of an I420 frame whose planes have no row padding and lie
// one after the other in one block: plane sizes, strides, where each plane
// starts, and the frame record of such planes.
#ifndef ENGINE_I420_FRAME_SHAPE_H_
#define ENGINE_I420_FRAME_SHAPE_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "talvor_rtc_wrapper/vexa_video_frame_types.h"

namespace talvor {
namespace vexa {

// `width` and `height` are even: U and V have half of each.
struct I420FrameShape {
  int width = 0;
  int height = 0;

  [[nodiscard]] std::size_t luma_bytes() const {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  }
  [[nodiscard]] std::size_t chroma_bytes() const { return luma_bytes() / 4; }
  [[nodiscard]] std::size_t frame_bytes() const { return luma_bytes() + 2 * chroma_bytes(); }
  [[nodiscard]] int stride(int plane) const { return plane == 0 ? width : width / 2; }

  // The Y, U and V planes of a frame in `memory`, frame_bytes() long.
  [[nodiscard]] std::array<uint8_t*, 3> PlanesIn(uint8_t* memory) const {
    return {memory, memory + luma_bytes(), memory + luma_bytes() + chroma_bytes()};
  }

  // The record of I420 frame `number` with the planes at `planes` (which
  // need not be one block); capture time and rotation are zero.
  [[nodiscard]] VexaVideoFrame Record(const std::array<uint8_t*, 3>& planes, uint32_t number) const {
    VexaVideoFrame record{};
    record.type = VexaVideoFrameType::kI420;
    record.width = width;
    record.height = height;
    for (int plane = 0; plane < 3; ++plane) {
      record.strides[plane] = stride(plane);
      record.planes[plane] = planes[static_cast<std::size_t>(plane)];
      record.plane_lengths[plane] = static_cast<uint32_t>(plane == 0 ? luma_bytes() : chroma_bytes());
    }
    record.frame_number = number;
    return record;
  }
};

}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_I420_FRAME_SHAPE_H_

// BGRA to I420 with libyuv. libyuv's "ARGB" is the 32-bit word A R G B in
// little-endian order, i.e. the bytes B, G, R, A in memory: what X11's 24/32
// bit TrueColor images and Windows' 32-bit DIB sections hold.
#include "capture/i420_converter.h"

#include <libyuv/convert.h>
#include <libyuv/scale.h>

namespace talvor {
namespace vexa {
namespace rtc {
namespace {

struct Planes {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
};

Planes PlanesOf(std::vector<uint8_t>* memory, int width, int height) {
  const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  uint8_t* y = memory->data();
  return {y, y + luma, y + luma + luma / 4};
}

}  // namespace

void I420Converter::Reserve(std::vector<uint8_t>* memory, int width, int height) {
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 / 2;
  if (memory->size() != bytes) memory->resize(bytes);
}

bool I420Converter::Convert(const uint8_t* bgra, int stride, int width, int height, int out_width,
                            int out_height, VexaVideoFrame* frame) {
  Reserve(&output_, out_width, out_height);
  const Planes out = PlanesOf(&output_, out_width, out_height);
  const bool scale = width != out_width || height != out_height;
  if (!scale) {
    if (libyuv::ARGBToI420(bgra, stride, out.y, out_width, out.u, out_width / 2, out.v,
                           out_width / 2, width, height) != 0) {
      return false;
    }
  } else {
    Reserve(&captured_, width, height);
    const Planes in = PlanesOf(&captured_, width, height);
    if (libyuv::ARGBToI420(bgra, stride, in.y, width, in.u, width / 2, in.v, width / 2, width,
                           height) != 0 ||
        libyuv::I420Scale(in.y, width, in.u, width / 2, in.v, width / 2, width, height, out.y,
                          out_width, out.u, out_width / 2, out.v, out_width / 2, out_width,
                          out_height, libyuv::kFilterBox) != 0) {
      return false;
    }
  }
  const auto luma = static_cast<uint32_t>(out_width) * static_cast<uint32_t>(out_height);
  frame->type = VexaVideoFrameType::kI420;
  frame->width = out_width;
  frame->height = out_height;
  frame->strides[0] = out_width;
  frame->strides[1] = out_width / 2;
  frame->strides[2] = out_width / 2;
  frame->planes[0] = out.y;
  frame->planes[1] = out.u;
  frame->planes[2] = out.v;
  frame->plane_lengths[0] = luma;
  frame->plane_lengths[1] = luma / 4;
  frame->plane_lengths[2] = luma / 4;
  return true;
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

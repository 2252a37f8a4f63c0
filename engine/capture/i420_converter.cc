// BGRA to I420 with libyuv. libyuv's "ARGB" is the 32-bit word A R G B in
// little-endian order, i.e. the bytes B, G, R, A in memory: what X11's 24/32
// bit TrueColor images and Windows' 32-bit DIB sections hold.
#include "capture/i420_converter.h"

#include <libyuv/convert.h>
#include <libyuv/scale.h>

#include <array>

#include "engine/i420_frame_shape.h"

namespace talvor {
namespace vexa {
namespace rtc {
namespace {

// The Y, U and V planes of a `width` x `height` frame in `memory`.
std::array<uint8_t*, 3> PlanesOf(std::vector<uint8_t>* memory, int width, int height) {
  // The pointers lead into the vector's present storage, so Reserve must have sized it for this
  // width and height first.
  return I420FrameShape{width, height}.PlanesIn(memory->data());
}

}  // namespace

bool I420Converter::ConvertFrame(const uint8_t* bgra, int stride, const CaptureLayout& layout,
                                 uint32_t number, int64_t time_ns, VexaVideoFrame* frame,
                                 std::string* error) {
  const CaptureArea& area = layout.area();
  if (!Convert(bgra, stride, area.width, area.height, layout.width(), layout.height(), frame)) {
    *error = "libyuv could not convert " + AreaText(area) + " to " +
             std::to_string(layout.width()) + "x" + std::to_string(layout.height());
    return false;
  }
  frame->frame_number = number;
  frame->capture_time_ns = time_ns;
  frame->rotation = 0;
  // Copies the record, not the pixels: its planes still point into output_, which is how Repeat
  // can deliver the picture again without converting.
  last_ = *frame;
  have_last_ = true;
  return true;
}

bool I420Converter::ConvertChanged(const uint8_t* bgra, int stride, const CaptureLayout& layout,
                                   const std::vector<CaptureArea>& rects, uint32_t number,
                                   int64_t time_ns, VexaVideoFrame* frame, std::string* error) {
  const CaptureArea& area = layout.area();
  // Patching needs an unscaled picture of this size already in output_. Only sizes are compared,
  // not the area's position, so `rects` must cover everything that differs from the last converted
  // picture, also after the area has moved.
  const bool same_picture = have_last_ && last_.width == area.width &&
                            last_.height == area.height && layout.width() == area.width &&
                            layout.height() == area.height;
  if (!same_picture) return ConvertFrame(bgra, stride, layout, number, time_ns, frame, error);
  const int width = area.width;
  // No Reserve is needed: output_ already has this size, and last_ points into the same planes.
  const std::array<uint8_t*, 3> out = PlanesOf(&output_, width, area.height);
  for (const CaptureArea& rect : rects) {
    const uint8_t* source = bgra + static_cast<std::size_t>(rect.y) * stride +
                            static_cast<std::size_t>(rect.x) * 4;
    // Offsets of the rectangle's first pixel in the whole picture's planes. With width 1920 and a
    // corner at (2, 4), luma is 4 * 1920 + 2 = 7682 and chroma is 2 * 960 + 1 = 1921. An odd
    // corner would round down to a chroma sample shared with pixels outside the rectangle.
    const std::size_t luma = static_cast<std::size_t>(rect.y) * width + rect.x;
    const std::size_t chroma = static_cast<std::size_t>(rect.y / 2) * (width / 2) + rect.x / 2;
    // The strides are those of the whole picture and only the size is the rectangle's, so the
    // pixels around it keep their last values.
    if (libyuv::ARGBToI420(source, stride, out[0] + luma, width, out[1] + chroma, width / 2,
                           out[2] + chroma, width / 2, rect.width, rect.height) != 0) {
      *error = "libyuv could not convert " + AreaText(rect) + " of " + AreaText(area);
      return false;
    }
  }
  // have_last_ is true on this path, so this cannot fail; with no rectangles the call simply
  // repeats the last picture.
  return Repeat(number, time_ns, frame);
}

bool I420Converter::Repeat(uint32_t number, int64_t time_ns, VexaVideoFrame* frame) const {
  if (!have_last_) return false;
  *frame = last_;
  frame->frame_number = number;
  frame->capture_time_ns = time_ns;
  return true;
}

void I420Converter::Reserve(std::vector<uint8_t>* memory, int width, int height) {
  const std::size_t bytes = I420FrameShape{width, height}.frame_bytes();
  // A resize may move the storage, which ends the validity of plane pointers taken earlier,
  // including those in frames already delivered.
  if (memory->size() != bytes) memory->resize(bytes);
}

bool I420Converter::Convert(const uint8_t* bgra, int stride, int width, int height, int out_width,
                            int out_height, VexaVideoFrame* frame) {
  Reserve(&output_, out_width, out_height);
  // Taken after Reserve, as the storage may have just moved.
  const std::array<uint8_t*, 3> out = PlanesOf(&output_, out_width, out_height);
  const bool scale = width != out_width || height != out_height;
  if (!scale) {
    if (libyuv::ARGBToI420(bgra, stride, out[0], out_width, out[1], out_width / 2, out[2],
                           out_width / 2, width, height) != 0) {
      return false;
    }
  } else {
    // Scaling goes through a second picture: colours are converted at the captured size into
    // captured_, then the three planes are scaled into output_. If the conversion fails, the ||
    // skips the scaling. Unscaled captures never allocate captured_.
    Reserve(&captured_, width, height);
    const std::array<uint8_t*, 3> in = PlanesOf(&captured_, width, height);
    if (libyuv::ARGBToI420(bgra, stride, in[0], width, in[1], width / 2, in[2], width / 2, width,
                           height) != 0 ||
        libyuv::I420Scale(in[0], width, in[1], width / 2, in[2], width / 2, width, height, out[0],
                          out_width, out[1], out_width / 2, out[2], out_width / 2, out_width,
                          out_height, libyuv::kFilterBox) != 0) {
      return false;
    }
  }
  // The caller numbers and times the frame.
  *frame = I420FrameShape{out_width, out_height}.Record(out, 0);
  return true;
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

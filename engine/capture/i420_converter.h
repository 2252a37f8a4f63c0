// Turns a captured BGRA picture into an I420 frame of a chosen size: libyuv's
// conversion, then its box-filter scaling when the sizes differ.
#ifndef ENGINE_CAPTURE_I420_CONVERTER_H_
#define ENGINE_CAPTURE_I420_CONVERTER_H_

#include <cstdint>
#include <vector>

#include "talvor_rtc_wrapper/vexa_video_frame.h"

namespace talvor {
namespace vexa {
namespace rtc {

class I420Converter {
 public:
  // Converts `width` x `height` pixels of B, G, R, A bytes (rows `stride`
  // bytes apart; sizes even) into an I420 picture of `out_width` x
  // `out_height` (even). Fills the frame record's type, sizes, strides, planes
  // and lengths; the planes are the converter's own memory, reused by the
  // next call. Returns false when libyuv refuses the sizes.
  [[nodiscard]] bool Convert(const uint8_t* bgra, int stride, int width, int height, int out_width,
                             int out_height, VexaVideoFrame* frame);

 private:
  static void Reserve(std::vector<uint8_t>* memory, int width, int height);

  std::vector<uint8_t> captured_;  // I420 at the captured size, when scaling
  std::vector<uint8_t> output_;    // I420 at the delivered size
};

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_CAPTURE_I420_CONVERTER_H_

// Turns a captured BGRA picture into an I420 frame of a chosen size: libyuv's
// conversion, then its box-filter scaling when the sizes differ.
#ifndef ENGINE_CAPTURE_I420_CONVERTER_H_
#define ENGINE_CAPTURE_I420_CONVERTER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture_area.h"
#include "talvor_rtc_wrapper/vexa_video_frame.h"

namespace talvor {
namespace vexa {
namespace rtc {

class I420Converter {
 public:
  // Turns the layout's area, grabbed as B, G, R, A rows `stride` bytes
  // apart, into the frame a screen source delivers: I420 at the layout's
  // size, numbered `number`, captured at `time_ns`. The planes are the
  // converter's own memory, reused by the next call. Returns false with a
  // message when libyuv refuses the sizes.
  [[nodiscard]] bool ConvertFrame(const uint8_t* bgra, int stride, const CaptureLayout& layout,
                                  uint32_t number, int64_t time_ns, VexaVideoFrame* frame,
                                  std::string* error);

  // As ConvertFrame, but only the rectangles `rects` (relative to the area,
  // with even corners) changed since the last converted frame of the same
  // layout: only they are converted when the frame is not scaled; a scaled
  // frame is converted whole.
  [[nodiscard]] bool ConvertChanged(const uint8_t* bgra, int stride, const CaptureLayout& layout,
                                    const std::vector<CaptureArea>& rects, uint32_t number,
                                    int64_t time_ns, VexaVideoFrame* frame, std::string* error);

  // The last converted picture again, numbered `number` and captured at
  // `time_ns`. False when nothing was converted yet.
  [[nodiscard]] bool Repeat(uint32_t number, int64_t time_ns, VexaVideoFrame* frame) const;

 private:
  // Converts `width` x `height` pixels of B, G, R, A bytes (rows `stride`
  // bytes apart; sizes even) into an I420 picture of `out_width` x
  // `out_height` (even). Fills the frame record's type, sizes, strides, planes
  // and lengths, with number, time and rotation 0; the planes are the converter's own memory, reused by the
  // next call. Returns false when libyuv refuses the sizes.
  [[nodiscard]] bool Convert(const uint8_t* bgra, int stride, int width, int height, int out_width,
                             int out_height, VexaVideoFrame* frame);

  static void Reserve(std::vector<uint8_t>* memory, int width, int height);

  std::vector<uint8_t> captured_;  // I420 at the captured size, when scaling
  std::vector<uint8_t> output_;    // I420 at the delivered size
  VexaVideoFrame last_{};          // the record of the last converted frame
  bool have_last_ = false;
};

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_CAPTURE_I420_CONVERTER_H_

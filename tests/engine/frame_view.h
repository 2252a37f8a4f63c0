// The planes of a delivered I420 frame as the block pattern's reader takes
// them, for the engine tests that check block frames.
#ifndef TESTS_ENGINE_FRAME_VIEW_H_
#define TESTS_ENGINE_FRAME_VIEW_H_

#include "block_pattern.h"
#include "talvor_rtc_wrapper/vexa_video_frame.h"

namespace vexa {
namespace test {

// The view points into the frame and is valid as long as the frame is.
inline ::talvor::vexa::pattern::I420View ViewOfFrame(const VexaVideoFrame& frame) {
  ::talvor::vexa::pattern::I420View view;
  view.width = frame.width;
  view.height = frame.height;
  for (int plane = 0; plane < 3; ++plane) {
    view.planes[plane] = frame.planes[plane];
    view.strides[plane] = frame.strides[plane];
  }
  return view;
}

}  // namespace test
}  // namespace vexa

#endif  // TESTS_ENGINE_FRAME_VIEW_H_

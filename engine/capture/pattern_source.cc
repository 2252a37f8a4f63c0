// The test-pattern capture source.
#include "capture/pattern_source.h"

#include <chrono>

namespace talvor {
namespace vexa {
namespace rtc {

PatternSource::PatternSource(int width, int height, Picture picture)
    : picture_(picture),
      width_(width),
      height_(height),
      ramp_writer_(picture == Picture::kRamp ? width : pattern::kMinWidth,
                   picture == Picture::kRamp ? height : 2),
      block_writer_(picture == Picture::kBlocks ? width : 0,
                    picture == Picture::kBlocks ? height : 0) {}

CaptureStatus PatternSource::Capture(uint32_t number, VexaVideoFrame* frame,
                                     std::string* /*message*/) {
  *frame = picture_ == Picture::kBlocks ? block_writer_.Fill(number) : ramp_writer_.Fill(number);
  // The time is taken once the picture is ready.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  if (picture_ == Picture::kBlocks) {
    frame->capture_time_ns = now_ns;  // the picture carries its number as a barcode
  } else {
    pattern::I420PatternWriter::Stamp(frame, now_ns);
  }
  return CaptureStatus::kFrame;
}

CaptureDescription PatternSource::Describe() const {
  CaptureDescription description;
  description.source = "pattern";
  description.width = width_;
  description.height = height_;
  return description;
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

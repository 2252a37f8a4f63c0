// The test-pattern capture source.
#include "capture/pattern_source.h"

#include <chrono>

namespace talvor {
namespace vexa {
namespace rtc {

CaptureStatus PatternSource::Capture(uint32_t number, VexaVideoFrame* frame,
                                     std::string* /*message*/) {
  *frame = writer_.Fill(number);
  // The stamp comes last, so that the time is taken once the picture is ready.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  pattern::I420PatternWriter::Stamp(
      frame, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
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

// The test-pattern capture source: the moving pattern of vexa_test_pattern.h,
// stamped with its frame number and capture time.
#ifndef ENGINE_CAPTURE_PATTERN_SOURCE_H_
#define ENGINE_CAPTURE_PATTERN_SOURCE_H_

#include "capture/capture_source.h"
#include "talvor_rtc_wrapper/vexa_test_pattern.h"

namespace talvor {
namespace vexa {
namespace rtc {

class PatternSource : public CaptureSource {
 public:
  // `width` even and at least pattern::kMinWidth, `height` even and at least 2.
  PatternSource(int width, int height) : writer_(width, height), width_(width), height_(height) {}

  CaptureStatus Capture(uint32_t number, VexaVideoFrame* frame, std::string* message) override;
  CaptureDescription Describe() const override;

 private:
  pattern::I420PatternWriter writer_;
  int width_;
  int height_;
};

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_CAPTURE_PATTERN_SOURCE_H_

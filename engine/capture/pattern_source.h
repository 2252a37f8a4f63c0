// The test-pattern capture source: the moving pattern of vexa_test_pattern.h,
// stamped with its frame number and capture time.
#ifndef ENGINE_CAPTURE_PATTERN_SOURCE_H_
#define ENGINE_CAPTURE_PATTERN_SOURCE_H_

#include <memory>

#include "capture/capture_source.h"
#include "talvor_rtc_wrapper/vexa_test_pattern.h"

namespace talvor {
namespace vexa {
namespace rtc {

class PatternSource : public CaptureSource {
 public:
  // `width` even and at least pattern::kMinWidth, `height` even and at least 2.
  // Takes over the writer the last pattern source of this size left behind,
  // so that a capture restarted at the same size finds its frame memory
  // written and paged in; a new size makes a new writer.
  PatternSource(int width, int height);
  // Leaves the writer behind for the next pattern source.
  ~PatternSource() override;
  PatternSource(const PatternSource&) = delete;
  PatternSource& operator=(const PatternSource&) = delete;

  CaptureStatus Capture(uint32_t number, VexaVideoFrame* frame, std::string* message) override;
  CaptureDescription Describe() const override;

 private:
  std::unique_ptr<pattern::I420PatternWriter> writer_;
};

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_CAPTURE_PATTERN_SOURCE_H_

// The test-pattern capture source: the moving pattern of vexa_test_pattern.h,
// stamped with its frame number and capture time, or the codec-proof block
// pattern of block_pattern.h or the scrolling text of text_pattern.h, which
// carry their frame number as a barcode.
#ifndef ENGINE_CAPTURE_PATTERN_SOURCE_H_
#define ENGINE_CAPTURE_PATTERN_SOURCE_H_

#include <memory>

#include "engine/block_pattern.h"
#include "capture/capture_source.h"
#include "text_pattern.h"
#include "talvor_rtc_wrapper/vexa_test_pattern.h"

namespace talvor {
namespace vexa {
namespace rtc {

class PatternSource : public CaptureSource {
 public:
  enum class Picture { kRamp, kBlocks, kText };

  // `width` and `height` even; for kRamp at least pattern::kMinWidth x 2,
  // for kBlocks and kText at least pattern::kBlockMinWidth x
  // pattern::kBlockMinHeight.
  // A ramp source takes over the writer the last ramp source of this size
  // left behind, so that a capture restarted at the same size finds its frame
  // memory written and paged in; a new size makes a new writer.
  PatternSource(int width, int height, Picture picture = Picture::kRamp);
  // Leaves a ramp writer behind for the next pattern source.
  ~PatternSource() override;
  PatternSource(const PatternSource&) = delete;
  PatternSource& operator=(const PatternSource&) = delete;

  CaptureStatus Capture(uint32_t number, VexaVideoFrame* frame, std::string* message) override;
  CaptureDescription Describe() const override;

 private:
  const Picture picture_;
  const int width_;
  const int height_;
  // Only the chosen picture has frame memory: a ramp writer, or a block or
  // text writer of the full size.
  std::unique_ptr<pattern::I420PatternWriter> ramp_writer_;
  pattern::BlockPatternWriter block_writer_;
  pattern::TextPatternWriter text_writer_;
};

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_CAPTURE_PATTERN_SOURCE_H_

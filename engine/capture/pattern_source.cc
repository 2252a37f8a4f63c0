// The test-pattern capture source.
#include "capture/pattern_source.h"

#include <chrono>
#include <mutex>
#include <utility>

namespace talvor {
namespace vexa {
namespace rtc {
namespace {

// The writer of the pattern source that ended last, kept for the next one.
// One is enough: captures of one engine run one at a time. Never destroyed,
// so that a source ending on an engine thread while the process exits does
// not meet a destroyed keeper.
struct KeptWriter {
  std::mutex mutex;
  std::unique_ptr<pattern::I420PatternWriter> writer;
};

KeptWriter& Kept() {
  static KeptWriter* const kept = new KeptWriter;
  return *kept;
}

std::unique_ptr<pattern::I420PatternWriter> TakeWriter(int width, int height) {
  {
    KeptWriter& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.writer != nullptr && kept.writer->width() == width &&
        kept.writer->height() == height) {
      return std::move(kept.writer);
    }
  }
  return std::make_unique<pattern::I420PatternWriter>(width, height);
}

}  // namespace

PatternSource::PatternSource(int width, int height, Picture picture)
    : picture_(picture),
      width_(width),
      height_(height),
      ramp_writer_(picture == Picture::kRamp ? TakeWriter(width, height) : nullptr),
      block_writer_(picture == Picture::kBlocks ? width : 0,
                    picture == Picture::kBlocks ? height : 0),
      text_writer_(picture == Picture::kText ? width : 0, picture == Picture::kText ? height : 0) {}

PatternSource::~PatternSource() {
  if (ramp_writer_ == nullptr) return;
  KeptWriter& kept = Kept();
  std::unique_ptr<pattern::I420PatternWriter> replaced;  // freed outside the lock
  std::lock_guard<std::mutex> lock(kept.mutex);
  replaced = std::move(kept.writer);
  kept.writer = std::move(ramp_writer_);
}

CaptureStatus PatternSource::Capture(uint32_t number, VexaVideoFrame* frame,
                                     std::string* /*message*/) {
  switch (picture_) {
    case Picture::kBlocks:
      *frame = block_writer_.Fill(number);
      break;
    case Picture::kText:
      *frame = text_writer_.Fill(number);
      break;
    case Picture::kRamp:
      *frame = ramp_writer_->Fill(number);
      break;
  }
  // The time is taken once the picture is ready.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  if (picture_ != Picture::kRamp) {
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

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

PatternSource::PatternSource(int width, int height) : writer_(TakeWriter(width, height)) {}

PatternSource::~PatternSource() {
  KeptWriter& kept = Kept();
  std::unique_ptr<pattern::I420PatternWriter> replaced;  // freed outside the lock
  std::lock_guard<std::mutex> lock(kept.mutex);
  replaced = std::move(kept.writer);
  kept.writer = std::move(writer_);
}

CaptureStatus PatternSource::Capture(uint32_t number, VexaVideoFrame* frame,
                                     std::string* /*message*/) {
  *frame = writer_->Fill(number);
  // The stamp comes last, so that the time is taken once the picture is ready.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  pattern::I420PatternWriter::Stamp(
      frame, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  return CaptureStatus::kFrame;
}

CaptureDescription PatternSource::Describe() const {
  CaptureDescription description;
  description.source = "pattern";
  description.width = writer_->width();
  description.height = writer_->height();
  return description;
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

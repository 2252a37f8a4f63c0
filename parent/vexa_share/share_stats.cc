// Session counters and latency percentiles of vexa-share.
#include "parent/vexa_share/share_stats.h"

#include <algorithm>
#include <cmath>

namespace talvor {
namespace vexa {
namespace parent {

// Collects the timing, size and numbering of received frames and turns them into rates and latency
// percentiles. OnFrame feeds two sets of counters at once, one for the session and one for the
// current interval, under a single mutex. TakeInterval reports and restarts the interval set,
// while Total reads the session set and changes nothing. Both pass their numbers through Figures,
// which calls the percentile function on its own copy of the samples.
int64_t NearestRankPercentile(std::vector<int64_t>& samples, double q) {
  if (samples.empty()) return 0;
  q = std::clamp(q, 0.0, 1.0);
  // Ranks count from 1: with 5 samples and q 0.5, 2.5 rounds up to rank 3, which is index 2. Only
  // q 0 gives rank 0, and it maps to the smallest sample.
  size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(samples.size())));
  const size_t index = rank == 0 ? 0 : rank - 1;
  // A partial sort is enough: it puts the right value at `index` and leaves the rest in no
  // particular order.
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index),
                   samples.end());
  return samples[index];
}

void ShareStats::OnFrame(uint64_t bytes, int64_t latency_ns, uint64_t frame_number,
                         bool content_ok) {
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  if (frames_ == 0) first_frame_ = now;
  last_frame_ = now;
  ++frames_;
  bytes_ += bytes;
  ++interval_frames_;
  interval_bytes_ += bytes;
  latencies_ns_.push_back(latency_ns);
  // The first frame has nothing to be compared with. After a gap the count goes on from the new
  // number, so 5, 6, 9, 10 is one break, however many numbers are missing.
  if (have_previous_number_ && frame_number != previous_number_ + 1) ++sequence_breaks_;
  have_previous_number_ = true;
  previous_number_ = frame_number;
  if (!content_ok) ++content_errors_;
}

ShareFigures ShareStats::TakeInterval() {
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  const double seconds = std::chrono::duration<double>(now - interval_start_).count();
  std::vector<int64_t> window(latencies_ns_.begin() +
                                  static_cast<std::ptrdiff_t>(interval_first_sample_),
                              latencies_ns_.end());
  ShareFigures figures = Figures(interval_frames_, interval_bytes_, seconds, std::move(window));
  interval_start_ = now;
  interval_frames_ = 0;
  interval_bytes_ = 0;
  // The samples stay in the vector because Total needs them all; only the start of the next window
  // moves. This index is valid only while latencies_ns_ keeps its arrival order.
  interval_first_sample_ = latencies_ns_.size();
  return figures;
}

ShareFigures ShareStats::Total() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Rates over the span of frame arrivals; a single frame has no span, so
  // its rate is left at 0 rather than made up.
  const double seconds = frames_ > 1
      ? std::chrono::duration<double>(last_frame_ - first_frame_).count()
      : 0.0;
  ShareFigures figures = Figures(frames_, bytes_, seconds, latencies_ns_);
  if (frames_ > 1 && seconds > 0) {
    // n frames span n-1 intervals: the first frame's arrival opens the span.
    const double counted = static_cast<double>(frames_ - 1) / static_cast<double>(frames_);
    figures.fps = static_cast<double>(frames_ - 1) / seconds;
    // Takes out one average frame: 3 frames of 6 MB together over 1 s give 2 fps and 4 MB/s.
    figures.megabytes_per_second = static_cast<double>(bytes_) * counted / 1e6 / seconds;
  }
  return figures;
}

uint64_t ShareStats::frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

uint64_t ShareStats::sequence_breaks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sequence_breaks_;
}

uint64_t ShareStats::content_errors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return content_errors_;
}

ShareFigures ShareStats::Figures(uint64_t frames, uint64_t bytes, double seconds,
                                 std::vector<int64_t> latencies) {
  ShareFigures figures;
  figures.frames = frames;
  figures.bytes = bytes;
  figures.seconds = seconds;
  if (seconds > 0) {
    figures.fps = static_cast<double>(frames) / seconds;
    figures.megabytes_per_second = static_cast<double>(bytes) / 1e6 / seconds;
  }
  constexpr double kNsPerMs = 1e6;
  // `latencies` is a by-value copy, so the reordering here doesn't reach the session's samples.
  figures.latency_p50_ms = static_cast<double>(NearestRankPercentile(latencies, 0.50)) / kNsPerMs;
  figures.latency_p99_ms = static_cast<double>(NearestRankPercentile(latencies, 0.99)) / kNsPerMs;
  if (!latencies.empty()) {
    figures.latency_max_ms =
        static_cast<double>(*std::max_element(latencies.begin(), latencies.end())) / kNsPerMs;
  }
  return figures;
}

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

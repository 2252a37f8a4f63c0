// Counters of a sharing session: frames, bytes, frame-number gaps and the
// capture-to-receive latency, read as live progress and as a final summary.
#ifndef PARENT_VEXA_SHARE_SHARE_STATS_H_
#define PARENT_VEXA_SHARE_SHARE_STATS_H_

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace talvor {
namespace vexa {
namespace parent {

// The q-quantile (0..1) of `samples` by nearest rank; 0 for no samples.
// Reorders `samples`.
[[nodiscard]] int64_t NearestRankPercentile(std::vector<int64_t>& samples, double q);

struct ShareFigures {
  uint64_t frames = 0;
  uint64_t bytes = 0;
  double seconds = 0;        // time the figures cover
  double fps = 0;
  double megabytes_per_second = 0;  // 10^6 bytes
  double latency_p50_ms = 0;
  double latency_p99_ms = 0;
  double latency_max_ms = 0;
};

// Thread-safe: frames are counted on the receive thread while the progress
// line reads the figures on another.
class ShareStats {
 public:
  using Clock = std::chrono::steady_clock;

  // One received frame of `bytes` bytes. `latency_ns` is receive time minus
  // the capture time the frame carries. `content_ok` is false when the
  // frame's pixels disagree with the numbers in its header.
  void OnFrame(uint64_t bytes, int64_t latency_ns, uint64_t frame_number, bool content_ok);

  // Figures since the previous call (the first call covers the time since
  // construction); used for the live progress line.
  [[nodiscard]] ShareFigures TakeInterval();
  // Figures of the whole session, from its first frame to its last.
  [[nodiscard]] ShareFigures Total() const;

  [[nodiscard]] uint64_t frames() const;
  // Frames whose number was not the previous number plus one.
  [[nodiscard]] uint64_t sequence_breaks() const;
  [[nodiscard]] uint64_t content_errors() const;

 private:
  static ShareFigures Figures(uint64_t frames, uint64_t bytes, double seconds,
                              std::vector<int64_t> latencies);

  mutable std::mutex mutex_;
  Clock::time_point created_ = Clock::now();
  Clock::time_point first_frame_{};
  Clock::time_point last_frame_{};
  Clock::time_point interval_start_ = created_;
  uint64_t frames_ = 0;
  uint64_t bytes_ = 0;
  uint64_t interval_frames_ = 0;
  uint64_t interval_bytes_ = 0;
  size_t interval_first_sample_ = 0;
  bool have_previous_number_ = false;
  uint64_t previous_number_ = 0;
  uint64_t sequence_breaks_ = 0;
  uint64_t content_errors_ = 0;
  std::vector<int64_t> latencies_ns_;
};

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

#endif  // PARENT_VEXA_SHARE_SHARE_STATS_H_

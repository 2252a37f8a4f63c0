// Time stamps and the summary of a set of timed samples (percentiles, rate)
// shared by every measurement of the benchmark program.
#ifndef BENCHMARKS_SAMPLE_STATS_H_
#define BENCHMARKS_SAMPLE_STATS_H_

#include <chrono>
#include <cstdint>
#include <vector>

namespace talvor {
namespace vexa {
namespace bench {

// Nanoseconds of std::chrono::steady_clock: on Linux the system-wide
// monotonic clock, so stamps taken in two processes compare directly (the
// engine stamps its frames with the same clock).
inline int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct SampleSummary {
  size_t count = 0;
  double p50_us = 0;
  double p99_us = 0;
  double max_us = 0;
};

// Nearest-rank percentiles of samples given in nanoseconds, reported in
// microseconds. An empty set gives a summary of zeros.
[[nodiscard]] SampleSummary Summarize(std::vector<int64_t> samples_ns);

}  // namespace bench
}  // namespace vexa
}  // namespace talvor

#endif  // BENCHMARKS_SAMPLE_STATS_H_

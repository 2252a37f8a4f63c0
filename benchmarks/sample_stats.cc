// Percentiles of timed samples.
#include "benchmarks/sample_stats.h"

#include <algorithm>
#include <cmath>

namespace talvor {
namespace vexa {
namespace bench {

namespace {

double NearestRank(const std::vector<int64_t>& sorted, double fraction) {
  // The rank counts from 1: for 150 samples, 0.99 gives ceil(148.5) = 149, so index 148. `sorted`
  // must not be empty, or size() - 1 below would wrap round.
  const auto rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  const size_t index = rank == 0 ? 0 : rank - 1;
  return static_cast<double>(sorted[std::min(index, sorted.size() - 1)]) / 1000.0;
}

}  // namespace

// Takes the samples by value, so sorting leaves the caller's order alone.
SampleSummary Summarize(std::vector<int64_t> samples_ns) {
  SampleSummary summary;
  if (samples_ns.empty()) return summary;
  std::sort(samples_ns.begin(), samples_ns.end());
  summary.count = samples_ns.size();
  summary.p50_us = NearestRank(samples_ns, 0.50);
  summary.p99_us = NearestRank(samples_ns, 0.99);
  summary.max_us = static_cast<double>(samples_ns.back()) / 1000.0;
  return summary;
}

}  // namespace bench
}  // namespace vexa
}  // namespace talvor

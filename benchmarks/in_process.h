// The in-process figures, measured with Google Benchmark: the machine's
// limit for a frame (one memcpy), and the slot channels' own cost in one
// process with no peer to wait for.
#ifndef BENCHMARKS_IN_PROCESS_H_
#define BENCHMARKS_IN_PROCESS_H_

#include <map>
#include <string>
#include <vector>

namespace talvor {
namespace vexa {
namespace bench {

// Seconds per iteration of each benchmark that ran, by its name (for
// example "FrameMemcpy/1920/1080").
using InProcessTimes = std::map<std::string, double>;

// Runs every in-process benchmark (Google Benchmark prints its own lines)
// and returns their times. `short_mode` runs each for a moment only;
// `flags` are Google Benchmark's own options (e.g. --benchmark_filter=...).
[[nodiscard]] InProcessTimes RunInProcessBenchmarks(bool short_mode,
                                                    const std::vector<std::string>& flags);

}  // namespace bench
}  // namespace vexa
}  // namespace talvor

#endif  // BENCHMARKS_IN_PROCESS_H_

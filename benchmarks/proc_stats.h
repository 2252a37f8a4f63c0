// What the kernel says about a process: CPU time spent and peak resident set.
#ifndef BENCHMARKS_PROC_STATS_H_
#define BENCHMARKS_PROC_STATS_H_

#include <sys/types.h>

#include <cstdint>

namespace talvor {
namespace vexa {
namespace bench {

// CPU time of `pid`'s live threads in nanoseconds, the sum of the first field
// of /proc/<pid>/task/*/schedstat (the scheduler's own run-time count, not
// clock ticks). Threads that ended are not counted. -1 when the process
// cannot be read.
[[nodiscard]] int64_t ProcessCpuNs(pid_t pid);

// Context switches of `pid`'s live threads, voluntary and involuntary, from
// /proc/<pid>/task/*/status: every time one of its threads went to sleep or
// was put off a CPU, so the count over a window is its wake-ups. -1 when the
// process cannot be read.
[[nodiscard]] int64_t ProcessContextSwitches(pid_t pid);

// CPU time of the calling process, all threads, ended ones included.
[[nodiscard]] int64_t OwnCpuNs();

// Peak resident set (VmHWM) of `pid` in kB; -1 when it cannot be read.
[[nodiscard]] int64_t PeakResidentKb(pid_t pid);

}  // namespace bench
}  // namespace vexa
}  // namespace talvor

#endif  // BENCHMARKS_PROC_STATS_H_

// What the kernel says about a process: CPU time spent and peak resident set.
#ifndef BENCHMARKS_PROC_STATS_H_
#define BENCHMARKS_PROC_STATS_H_

#include <sys/types.h>

#include <cstdint>

namespace vexa {
namespace bench {

// CPU time of `pid`, all threads, ended ones included, in nanoseconds; the
// kernel counts it in clock ticks (10 ms at the usual 100 Hz), so it is good
// for runs of a second or more. -1 when the process cannot be read.
[[nodiscard]] int64_t ProcessCpuNs(pid_t pid);

// CPU time of the calling process, all threads, ended ones included.
[[nodiscard]] int64_t OwnCpuNs();

// Peak resident set (VmHWM) of `pid` in kB; -1 when it cannot be read.
[[nodiscard]] int64_t PeakResidentKb(pid_t pid);

}  // namespace bench
}  // namespace vexa

#endif  // BENCHMARKS_PROC_STATS_H_

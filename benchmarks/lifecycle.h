// The host's life cycle: launch to connect report, against starting and
// reaping /bin/true; and the parent's death to the host's exit.
#ifndef BENCHMARKS_LIFECYCLE_H_
#define BENCHMARKS_LIFECYCLE_H_

#include <cstdint>
#include <string>

#include "benchmarks/sample_stats.h"

namespace talvor {
namespace vexa {
namespace bench {

struct LaunchFigures {
  bool ok = false;
  std::string error;
  SampleSummary host_start;  // HostController::Start: launch until connected
  SampleSummary bin_true;    // posix_spawn and waitpid of /bin/true
};

// `launches` host starts (each stopped again) and as many /bin/true runs,
// interleaved, in a peer playing the parent application.
[[nodiscard]] LaunchFigures MeasureLaunch(const std::string& host_path, int launches);

struct ParentDeathFigures {
  bool ok = false;
  std::string error;
  SampleSummary host_exit;  // SIGKILL of the parent to the host's exit seen
  // The host's own share: from the parent's exit seen (its pidfd readable,
  // the kernel's teardown of the killed process done) to the host's.
  SampleSummary after_parent;
};

struct ParentDeathSet {
  // A parent with a host and, beside it, a bare pidfd watcher (both its
  // children, both watching it), killed: the host's exit and its sibling
  // watcher's exit in the same deaths, so both meet the same parent
  // teardown and the same moment of load.
  ParentDeathFigures host;
  ParentDeathFigures host_sibling;
  // The same, with the host's event channel full.
  ParentDeathFigures host_full;
  ParentDeathFigures host_full_sibling;
  // A bare peer with a bare pidfd watcher only, killed: the baseline of the
  // earlier rounds, whose parent is lighter than a host's parent.
  ParentDeathFigures watcher;
};

// Times `deaths` parent deaths of each kind, interleaved in shuffled order:
// a parent peer launches a host and a bare watcher (or, as the earlier
// baseline, the bare watcher alone), is killed, and the time until each
// child has exited is taken. With the event channel full the parent stops
// taking events and the host is made to raise more than the channel holds
// first.
[[nodiscard]] ParentDeathSet MeasureParentDeaths(const std::string& host_path, int deaths,
                                                 uint32_t seed);

struct IdleHostFigures {
  bool ok = false;
  std::string error;
  double host_wakeups_per_second = 0;  // context switches of all its threads
  double host_cpu_us_per_second = 0;
  double parent_wakeups_per_second = 0;  // the parent library's threads
  double parent_cpu_us_per_second = 0;
};

// A connected host with no calls and no capture, watched for `window_ms`.
[[nodiscard]] IdleHostFigures MeasureIdleHost(const std::string& host_path, int window_ms);

}  // namespace bench
}  // namespace vexa
}  // namespace talvor

#endif  // BENCHMARKS_LIFECYCLE_H_

// The host's life cycle: launch to connect report, against starting and
// reaping /bin/true; and the parent's death to the host's exit.
#ifndef BENCHMARKS_LIFECYCLE_H_
#define BENCHMARKS_LIFECYCLE_H_

#include <string>

#include "benchmarks/sample_stats.h"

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

// Starts a parent peer that launches a host, kills the parent and times until
// the host has exited. With `event_channel_full` the parent stops taking
// events and the host is made to raise more than the channel holds first.
[[nodiscard]] ParentDeathFigures MeasureParentDeath(const std::string& host_path, int deaths,
                                                    bool event_channel_full);

}  // namespace bench
}  // namespace vexa

#endif  // BENCHMARKS_LIFECYCLE_H_

// Life-cycle measurements and the parent roles they use.
#include "benchmarks/lifecycle.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <random>
#include <algorithm>
#include <thread>
#include <vector>

#include "benchmarks/peer_process.h"
#include "benchmarks/proc_stats.h"
#include "parent/host_controller.h"

namespace talvor {
namespace vexa {
namespace bench {

namespace {

using talvor::vexa::parent::HostController;
using talvor::vexa::parent::HostControllerOptions;
using talvor::vexa::parent::HostEvent;

constexpr uint32_t kRaiseEvent = 6;

int OpenPidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Reaps a process that became this process's child through the subreaper
// setting, waiting at most `timeout_ms`.
void ReapAdopted(pid_t pid, int timeout_ms) {
  const int64_t deadline = NowNs() + int64_t{timeout_ms} * 1000000;
  int status = 0;
  while (NowNs() < deadline) {
    const pid_t result = waitpid(pid, &status, WNOHANG);
    if (result == pid || (result < 0 && errno == ECHILD)) return;
    usleep(500);
  }
}

// Starts a pidfd_watcher of this process and waits until it watches. The
// watcher is never destroyed: the roles that start one are killed.
PeerProcess* StartPidfdWatcher() {
  auto* watcher = new PeerProcess;
  std::string line;
  if (!watcher->Start("pidfd_watcher", {}) ||
      !watcher->ReadLine(std::chrono::seconds(30), &line) || line != "ready") {
    ResultWriter::Line("error pidfd watcher did not start");
    return nullptr;
  }
  return watcher;
}

}  // namespace

// launch_timing <host path> <launches>
VEXA_BENCH_PEER_ROLE(launch_timing) {
  if (argc < 2) return 2;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int launches = std::atoi(argv[1]);
  std::vector<int64_t> host_start, bin_true;
  for (int i = 0; i < launches; ++i) {
    HostControllerOptions options;
    options.host_path = argv[0];
    HostController controller(options);
    const int64_t start = NowNs();
    const auto result = controller.Start();
    host_start.push_back(NowNs() - start);
    if (!result.ok()) {
      ResultWriter::Line("error host start: " + result.message);
      return 3;
    }
    controller.Stop();

    const int64_t spawn = NowNs();
    if (!RunProgramAndReap("/bin/true", {})) {
      ResultWriter::Line("error /bin/true did not start");
      return 3;
    }
    bin_true.push_back(NowNs() - spawn);
  }
  const SampleSummary host = Summarize(host_start);
  const SampleSummary truth = Summarize(bin_true);
  ResultWriter::Value("host_p50_us", host.p50_us);
  ResultWriter::Value("host_p99_us", host.p99_us);
  ResultWriter::Value("true_p50_us", truth.p50_us);
  ResultWriter::Value("true_p99_us", truth.p99_us);
  ResultWriter::End();
  return 0;
}

// doomed_parent <host path> <full 0|1>: launches a host and a bare pidfd
// watcher, says "host <pid> watcher <pid>", then waits to be killed. With
// full set, its event callback never returns and the host is asked for more
// events than its channel holds.
VEXA_BENCH_PEER_ROLE(doomed_parent) {
  if (argc < 2) return 2;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const bool full = std::atoi(argv[1]) != 0;
  HostControllerOptions options;
  options.host_path = argv[0];
  auto* controller = new HostController(options);  // never destroyed: the role is killed
  if (full) {
    controller->SetEventCallback([](const HostEvent&) {
      for (;;) pause();
    });
  }
  const auto result = controller->Start();
  if (!result.ok()) {
    ResultWriter::Line("error host start: " + result.message);
    return 3;
  }
  if (full) {
    (void)controller->CallEngine(kRaiseEvent, "{\"count\":100}");
    // Time for the host's event thread to fill the channel and block.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  PeerProcess* watcher = StartPidfdWatcher();
  if (watcher == nullptr) return 3;
  ResultWriter::Line("host " + std::to_string(controller->host_pid()) + " watcher " +
                     std::to_string(watcher->pid()));
  for (;;) pause();
}

LaunchFigures MeasureLaunch(const std::string& host_path, int launches) {
  LaunchFigures figures;
  PeerProcess peer;
  if (!peer.Start("launch_timing", {host_path, std::to_string(launches)})) {
    figures.error = "peer did not start";
    return figures;
  }
  ResultMap results;
  if (!peer.ReadResults(std::chrono::seconds(30 + launches), &results, &figures.error)) {
    return figures;
  }
  int code = -1;
  (void)peer.WaitForExit(std::chrono::seconds(10), &code);
  figures.ok = true;
  figures.host_start.count = figures.bin_true.count = static_cast<size_t>(launches);
  figures.host_start.p50_us = results["host_p50_us"];
  figures.host_start.p99_us = results["host_p99_us"];
  figures.bin_true.p50_us = results["true_p50_us"];
  figures.bin_true.p99_us = results["true_p99_us"];
  return figures;
}

namespace {

// One parent death: starts `role` (a parent that launches the processes to
// be timed and names them on one line, "host <pid>" and optionally
// " watcher <pid>"), kills it, and stamps the exit of each child; their
// shares after the parent's own exit was seen go to `after_parent`.
// `total` and `after_parent` get one entry per child, in the line's order.
bool TimeOneDeath(const std::string& role, const std::vector<std::string>& args,
                  std::vector<int64_t>* total, std::vector<int64_t>* after_parent,
                  std::string* error) {
  PeerProcess parent;
  if (!parent.Start(role, args)) {
    *error = "parent peer did not start";
    return false;
  }
  std::string line;
  if (!parent.ReadLine(std::chrono::seconds(30), &line) || line.rfind("host ", 0) != 0) {
    *error = "parent peer did not launch its child: " + line;
    return false;
  }
  std::vector<pid_t> children = {static_cast<pid_t>(std::atoi(line.c_str() + 5))};
  const size_t watcher_word = line.find(" watcher ");
  if (watcher_word != std::string::npos) {
    children.push_back(static_cast<pid_t>(std::atoi(line.c_str() + watcher_word + 9)));
  }
  // poll_fds[0] is the parent, then one per child.
  std::vector<pollfd> poll_fds = {{OpenPidFd(parent.pid()), POLLIN, 0}};
  for (const pid_t child : children) poll_fds.push_back({OpenPidFd(child), POLLIN, 0});
  const auto close_all = [&poll_fds] {
    for (const pollfd& entry : poll_fds) {
      if (entry.fd >= 0) close(entry.fd);
    }
  };
  for (const pollfd& entry : poll_fds) {
    if (entry.fd < 0) {
      close_all();
      *error = "pidfd_open of a child or its parent failed";
      return false;
    }
  }
  std::vector<int> fds;
  for (const pollfd& entry : poll_fds) fds.push_back(entry.fd);
  // Stamped before the signal: the dying processes may take both CPUs from
  // this thread as soon as it is sent.
  const int64_t killed = NowNs();
  parent.Kill();
  // Every exit is watched at once, so that each is stamped when it is seen.
  std::vector<int64_t> exited(poll_fds.size(), 0);
  const auto children_pending = [&exited] {
    return std::find(exited.begin() + 1, exited.end(), 0) != exited.end();
  };
  const int64_t deadline = killed + int64_t{5000} * 1000000;
  while (children_pending() && NowNs() < deadline) {
    const int remaining_ms = static_cast<int>((deadline - NowNs()) / 1000000) + 1;
    if (poll(poll_fds.data(), poll_fds.size(), remaining_ms) <= 0) continue;
    const int64_t now = NowNs();
    for (size_t i = 0; i < poll_fds.size(); ++i) {
      if (exited[i] == 0 && (poll_fds[i].revents & POLLIN) != 0) {
        exited[i] = now;
        poll_fds[i].fd = -1;  // seen: poll leaves it out from now on
      }
    }
  }
  for (const int fd : fds) close(fd);
  int code = -1;
  (void)parent.WaitForExit(std::chrono::seconds(5), &code);
  bool all_exited = true;
  for (size_t i = 0; i < children.size(); ++i) {
    if (exited[i + 1] == 0) {
      kill(children[i], SIGKILL);
      all_exited = false;
    }
    ReapAdopted(children[i], 5000);
  }
  if (!all_exited) {
    *error = "a child outlived its parent by 5 s";
    return false;
  }
  const int64_t parent_exited = exited[0];
  for (size_t i = 0; i < children.size(); ++i) {
    total->push_back(exited[i + 1] - killed);
    // A parent not seen apart from the child (one poll saw both) leaves the
    // child no share of its own.
    after_parent->push_back(parent_exited == 0 ? 0 : exited[i + 1] - std::min(parent_exited, exited[i + 1]));
  }
  return true;
}

}  // namespace

// pidfd_watcher: the bare form of a parent watch. Opens a pidfd of its
// parent, says "ready", and exits as soon as the pidfd reports the end.
VEXA_BENCH_PEER_ROLE(pidfd_watcher) {
  const int pidfd = OpenPidFd(getppid());
  if (pidfd < 0) return 3;
  ResultWriter::Line("ready");
  pollfd poll_fd{pidfd, POLLIN, 0};
  while (poll(&poll_fd, 1, -1) <= 0) {
  }
  _exit(0);
}

// doomed_watcher_parent: starts a pidfd_watcher, says "host <pid>" once it
// watches, then waits to be killed.
VEXA_BENCH_PEER_ROLE(doomed_watcher_parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  PeerProcess* watcher = StartPidfdWatcher();
  if (watcher == nullptr) return 3;
  ResultWriter::Line("host " + std::to_string(watcher->pid()));
  for (;;) pause();
}

ParentDeathSet MeasureParentDeaths(const std::string& host_path, int deaths, uint32_t seed) {
  ParentDeathSet set;
  // Processes whose parent is killed become this process's children, so
  // that they are reaped here and leave no zombie.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  struct Series {
    ParentDeathFigures* figures;
    std::vector<int64_t> total, after_parent;
  };
  // Each kind of death feeds one series per child it names.
  struct Kind {
    std::string role;
    std::vector<std::string> args;
    std::vector<Series> series;
  };
  Kind kinds[3] = {
      {"doomed_parent", {host_path, "0"}, {{&set.host, {}, {}}, {&set.host_sibling, {}, {}}}},
      {"doomed_parent", {host_path, "1"}, {{&set.host_full, {}, {}}, {&set.host_full_sibling, {}, {}}}},
      {"doomed_watcher_parent", {}, {{&set.watcher, {}, {}}}}};
  int order[3] = {0, 1, 2};
  std::mt19937 shuffle(seed);
  for (int i = 0; i < deaths; ++i) {
    std::shuffle(order, order + 3, shuffle);
    for (int k : order) {
      Kind& kind = kinds[k];
      std::vector<int64_t> total, after_parent;
      std::string error;
      if (!TimeOneDeath(kind.role, kind.args, &total, &after_parent, &error) ||
          total.size() != kind.series.size()) {
        if (error.empty()) error = "the parent named other children than expected";
        for (Series& series : kind.series) series.figures->error = error;
        return set;
      }
      for (size_t c = 0; c < kind.series.size(); ++c) {
        kind.series[c].total.push_back(total[c]);
        kind.series[c].after_parent.push_back(after_parent[c]);
      }
    }
  }
  for (Kind& kind : kinds) {
    for (Series& series : kind.series) {
      series.figures->ok = true;
      series.figures->host_exit = Summarize(series.total);
      series.figures->after_parent = Summarize(series.after_parent);
    }
  }
  return set;
}

// idle_host <host path> <window ms>: starts a host, lets it settle, then
// counts the host's and its own context switches and CPU time over the
// window, with no calls and no capture.
VEXA_BENCH_PEER_ROLE(idle_host) {
  if (argc < 2) return 2;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int window_ms = std::atoi(argv[1]);
  HostControllerOptions options;
  options.host_path = argv[0];
  HostController controller(options);
  const auto started = controller.Start();
  if (!started.ok()) {
    ResultWriter::Line("error host start: " + started.message);
    return 3;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const pid_t host = controller.host_pid();
  const int64_t host_switches = ProcessContextSwitches(host);
  const int64_t host_cpu = ProcessCpuNs(host);
  const int64_t own_switches = ProcessContextSwitches(getpid());
  const int64_t own_cpu = OwnCpuNs();
  const int64_t start = NowNs();
  std::this_thread::sleep_for(std::chrono::milliseconds(window_ms));
  const double seconds = static_cast<double>(NowNs() - start) / 1e9;
  // The measuring thread's own sleep is one of the parent's switches.
  ResultWriter::Value("host_wakeups_per_s",
                      static_cast<double>(ProcessContextSwitches(host) - host_switches) / seconds);
  ResultWriter::Value("host_cpu_us_per_s", static_cast<double>(ProcessCpuNs(host) - host_cpu) / 1e3 / seconds);
  ResultWriter::Value("parent_wakeups_per_s",
                      static_cast<double>(ProcessContextSwitches(getpid()) - own_switches - 1) / seconds);
  ResultWriter::Value("parent_cpu_us_per_s", static_cast<double>(OwnCpuNs() - own_cpu) / 1e3 / seconds);
  controller.Stop();
  ResultWriter::End();
  return 0;
}

IdleHostFigures MeasureIdleHost(const std::string& host_path, int window_ms) {
  IdleHostFigures figures;
  PeerProcess peer;
  if (!peer.Start("idle_host", {host_path, std::to_string(window_ms)})) {
    figures.error = "peer did not start";
    return figures;
  }
  ResultMap results;
  if (!peer.ReadResults(std::chrono::milliseconds(30000 + window_ms), &results, &figures.error)) {
    return figures;
  }
  int code = -1;
  (void)peer.WaitForExit(std::chrono::seconds(10), &code);
  figures.ok = true;
  figures.host_wakeups_per_second = results["host_wakeups_per_s"];
  figures.host_cpu_us_per_second = results["host_cpu_us_per_s"];
  figures.parent_wakeups_per_second = results["parent_wakeups_per_s"];
  figures.parent_cpu_us_per_second = results["parent_cpu_us_per_s"];
  return figures;
}

}  // namespace bench
}  // namespace vexa
}  // namespace talvor

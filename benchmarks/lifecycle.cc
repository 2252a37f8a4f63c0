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
#include <thread>
#include <vector>

#include "benchmarks/peer_process.h"
#include "parent/host_controller.h"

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

// doomed_parent <host path> <full 0|1>: launches a host, says "host <pid>",
// then waits to be killed. With full set, its event callback never returns
// and the host is asked for more events than its channel holds.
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
  ResultWriter::Line("host " + std::to_string(controller->host_pid()));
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

ParentDeathFigures MeasureParentDeath(const std::string& host_path, int deaths,
                                      bool event_channel_full) {
  ParentDeathFigures figures;
  // Hosts whose parent is killed become this process's children, so that
  // they are reaped here and leave no zombie.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::vector<int64_t> samples, host_share;
  for (int i = 0; i < deaths; ++i) {
    PeerProcess parent;
    if (!parent.Start("doomed_parent", {host_path, event_channel_full ? "1" : "0"})) {
      figures.error = "parent peer did not start";
      return figures;
    }
    std::string line;
    if (!parent.ReadLine(std::chrono::seconds(30), &line) || line.rfind("host ", 0) != 0) {
      figures.error = "parent peer did not launch its host: " + line;
      return figures;
    }
    const pid_t host = static_cast<pid_t>(std::atoi(line.c_str() + 5));
    const int pidfd = OpenPidFd(host);
    const int parent_pidfd = OpenPidFd(parent.pid());
    if (pidfd < 0 || parent_pidfd < 0) {
      if (pidfd >= 0) close(pidfd);
      if (parent_pidfd >= 0) close(parent_pidfd);
      figures.error = "pidfd_open of the host or its parent failed";
      return figures;
    }
    parent.Kill();
    const int64_t killed = NowNs();
    // Both exits are watched at once, so that each is stamped when it is seen.
    pollfd poll_fds[2] = {{pidfd, POLLIN, 0}, {parent_pidfd, POLLIN, 0}};
    int64_t exited = 0, parent_exited = 0;
    const int64_t deadline = killed + int64_t{5000} * 1000000;
    while (exited == 0 && NowNs() < deadline) {
      const int remaining_ms = static_cast<int>((deadline - NowNs()) / 1000000) + 1;
      if (poll(poll_fds, 2, remaining_ms) <= 0) continue;
      const int64_t now = NowNs();
      if (parent_exited == 0 && (poll_fds[1].revents & POLLIN) != 0) {
        parent_exited = now;
        poll_fds[1].fd = -1;  // seen: poll leaves it out from now on
      }
      if ((poll_fds[0].revents & POLLIN) != 0) exited = now;
    }
    const int ready = exited != 0 ? 1 : 0;
    close(pidfd);
    close(parent_pidfd);
    int code = -1;
    (void)parent.WaitForExit(std::chrono::seconds(5), &code);
    if (ready != 1) {
      kill(host, SIGKILL);
      ReapAdopted(host, 5000);
      figures.error = "the host outlived its parent by 5 s";
      return figures;
    }
    ReapAdopted(host, 5000);
    samples.push_back(exited - killed);
    if (parent_exited == 0) parent_exited = exited;  // both seen in one poll
    host_share.push_back(exited - parent_exited);
  }
  figures.ok = true;
  figures.host_exit = Summarize(samples);
  figures.after_parent = Summarize(host_share);
  return figures;
}

}  // namespace bench
}  // namespace vexa

// vexa_bench: every benchmark of the project in one run, printed as one table
// of figures and ratios measured side by side on this machine.
//
//   vexa_bench [--short] [--in-process] [--only=PART,...] [--benchmark_...]
//
// BENCH_SHORT=1 does the same as --short. --in-process runs the Google
// Benchmark part alone; --benchmark_ options go to Google Benchmark.
// --only runs the named parts of the cross-process run (messages, frames,
// paced, launch, death) after the in-process part, so one figure can be
// measured again quickly; the other rows read "n/a". VEXA_BENCH_HOST=<path>
// measures that host program in place of the one built with vexa_bench.
//
// Short mode runs every measurement with a handful of samples, so that CI
// sees the benchmarks keep working; its figures mean little. The program
// fails only when a measurement could not be completed, never for a figure.
// It relaunches itself in peer roles ("--bench-peer=<role>") for the other
// side of each cross-process measurement.
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benchmarks/frame_path.h"
#include "benchmarks/in_process.h"
#include "benchmarks/lifecycle.h"
#include "benchmarks/message_path.h"
#include "benchmarks/peer_process.h"

namespace vexa {
namespace bench {
namespace {

struct Plan {
  bool short_mode = false;
  int pings = 2000;
  int stream = 50000;
  int echo_calls = 2000;
  int launches = 50;
  int deaths = 20;
  int paced_frames = 90;
  int paced_fps = 30;
  struct Size {
    int width, height, frames;
  };
  std::vector<Size> sizes = {{1280, 720, 300}, {1920, 1080, 200}, {2560, 1600, 120}};
};

Plan MakePlan(bool short_mode) {
  Plan plan;
  if (!short_mode) return plan;
  plan.short_mode = true;
  plan.pings = 20;
  plan.stream = 200;
  plan.echo_calls = 20;
  plan.launches = 3;
  plan.deaths = 2;
  plan.paced_frames = 8;
  for (Plan::Size& size : plan.sizes) size.frames = 12;
  return plan;
}

std::string CpuModel() {
  FILE* file = std::fopen("/proc/cpuinfo", "r");
  if (file == nullptr) return "unknown";
  char line[512];
  std::string model = "unknown";
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    if (std::strncmp(line, "model name", 10) == 0) {
      const char* colon = std::strchr(line, ':');
      if (colon != nullptr) model = std::string(colon + 2, std::strcspn(colon + 2, "\n"));
      break;
    }
  }
  std::fclose(file);
  return model;
}

// "12.3" or "n/a" for a figure that failed.
std::string Fixed(double value, bool ok = true, int digits = 1) {
  if (!ok) return "n/a";
  char text[32];
  std::snprintf(text, sizeof(text), "%.*f", digits, value);
  return text;
}

std::string Ratio(double value, double reference, bool ok = true) {
  if (!ok || reference <= 0) return "n/a";
  return Fixed(value / reference, true, 2);
}

const char* Verdict(bool ok, bool reached) { return !ok ? "not measured" : reached ? "reached" : "NOT reached"; }

int failures = 0;

// Parts of the cross-process run that --only can pick.
struct Parts {
  bool messages = true, frames = true, paced = true, launch = true, death = true;
};

// Reads "messages,launch" into the parts it names; false on an unknown name.
bool ParseParts(const std::string& list, Parts* parts) {
  *parts = Parts{false, false, false, false, false};
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(',', start), list.size());
    const std::string name = list.substr(start, end - start);
    if (name == "messages") parts->messages = true;
    else if (name == "frames") parts->frames = true;
    else if (name == "paced") parts->paced = true;
    else if (name == "launch") parts->launch = true;
    else if (name == "death") parts->death = true;
    else return false;
    start = end + 1;
  }
  return true;
}

void Note(bool ok, const std::string& what, const std::string& error) {
  if (ok) return;
  ++failures;
  std::fprintf(stderr, "vexa_bench: %s failed: %s\n", what.c_str(), error.c_str());
}

int RunAll(bool short_mode, bool in_process_only, const Parts& parts,
           const std::vector<std::string>& flags) {
  const Plan plan = MakePlan(short_mode);
  // VEXA_BENCH_HOST (a path) measures another build of the host, for
  // comparing two builds in turns on the same machine.
  const char* other_host = std::getenv("VEXA_BENCH_HOST");
  const std::string host_path = other_host != nullptr && other_host[0] != '\0' ? other_host : VEXA_BENCH_HOST_PATH;

  utsname system{};
  uname(&system);
  std::printf("vexa_bench%s: %ld CPUs, %s, kernel %s\n\n", short_mode ? " (short mode)" : "",
              sysconf(_SC_NPROCESSORS_ONLN), CpuModel().c_str(), system.release);
  std::fflush(stdout);

  const InProcessTimes in_process = RunInProcessBenchmarks(short_mode, flags);
  std::printf("\n");
  if (in_process_only) return 0;

  // Message path.
  const MessageTransport transports[] = {MessageTransport::kUnixSocket, MessageTransport::kPipePair,
                                         MessageTransport::kVexaIpc};
  std::vector<MessagePathFigures> messages;
  for (MessageTransport transport : transports) {
    messages.push_back(parts.messages ? MeasureMessagePath(transport, plan.pings, plan.stream)
                                      : MessagePathFigures{});
    if (parts.messages) Note(messages.back().ok, TransportName(transport), messages.back().error);
  }
  HostEchoFigures echo;
  if (parts.messages) {
    echo = MeasureHostEcho(host_path, plan.echo_calls);
    Note(echo.ok, "host echo", echo.error);
  }
  const MessagePathFigures& socket = messages[0];

  std::printf("## Message path: 2056-byte messages between two processes (us; ratios to the Unix socket)\n\n");
  std::printf("| path | one-way p50 | one-way p99 | round trip p50 | round trip p99 | msgs/s | "
              "one-way p50 x | round trip p50 x | round trip p99 x | msgs/s x |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  for (size_t i = 0; i < messages.size(); ++i) {
    const MessagePathFigures& m = messages[i];
    const bool both = m.ok && socket.ok;
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", TransportName(transports[i]),
                Fixed(m.one_way.p50_us, m.ok).c_str(), Fixed(m.one_way.p99_us, m.ok).c_str(),
                Fixed(m.round_trip.p50_us, m.ok).c_str(), Fixed(m.round_trip.p99_us, m.ok).c_str(),
                Fixed(m.messages_per_second, m.ok, 0).c_str(),
                Ratio(m.one_way.p50_us, socket.one_way.p50_us, both).c_str(),
                Ratio(m.round_trip.p50_us, socket.round_trip.p50_us, both).c_str(),
                Ratio(m.round_trip.p99_us, socket.round_trip.p99_us, both).c_str(),
                Ratio(m.messages_per_second, socket.messages_per_second, both).c_str());
  }
  const bool echo_both = echo.ok && socket.ok;
  std::printf("| host: engine call to echo event | - | - | %s | %s | %s | - | %s | %s | %s |\n\n",
              Fixed(echo.round_trip.p50_us, echo.ok).c_str(),
              Fixed(echo.round_trip.p99_us, echo.ok).c_str(),
              Fixed(echo.calls_per_second, echo.ok, 0).c_str(),
              Ratio(echo.round_trip.p50_us, socket.round_trip.p50_us, echo_both).c_str(),
              Ratio(echo.round_trip.p99_us, socket.round_trip.p99_us, echo_both).c_str(),
              Ratio(echo.calls_per_second, socket.messages_per_second, echo_both).c_str());
  std::fflush(stdout);

  // Frame path, as fast as each path goes.
  const FrameRoute routes[] = {FrameRoute::kUnixSocket, FrameRoute::kRawDataChannel, FrameRoute::kHost};
  const char* route_names[] = {"Unix socket", "raw-data channel alone", "engine -> host -> parent"};
  std::printf("## Frame path: I420 frames between two processes, as fast as the path goes\n\n");
  std::printf("| size | path | frames/s | MB/s | latency p50 ms | latency p99 ms | "
              "writer CPU ms/frame | receiver CPU ms/frame | frames/s x socket | frames/s x memcpy |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  FramePathFigures host_1080p, socket_1080p;
  double memcpy_1080p_fps = 0;
  for (const Plan::Size& size : plan.sizes) {
    const std::string label = std::to_string(size.width) + "x" + std::to_string(size.height);
    const auto found = in_process.find("FrameMemcpy/" + std::to_string(size.width) + "/" +
                                       std::to_string(size.height));
    const double memcpy_fps = found != in_process.end() && found->second > 0 ? 1.0 / found->second : 0;
    const double frame_mb = (576.0 + size.width * size.height * 1.5) / 1e6;
    std::printf("| %s | one memcpy (limit) | %s | %s | - | - | %s | - | - | 1.00 |\n", label.c_str(),
                Fixed(memcpy_fps, memcpy_fps > 0, 0).c_str(),
                Fixed(memcpy_fps * frame_mb, memcpy_fps > 0, 0).c_str(),
                Fixed(memcpy_fps > 0 ? 1000.0 / memcpy_fps : 0, memcpy_fps > 0, 3).c_str());
    FramePathFigures socket_figures;
    for (size_t r = 0; r < 3; ++r) {
      FramePathFigures f;
      if (parts.frames) {
        f = MeasureFramePath(routes[r], host_path, size.width, size.height, size.frames, 0);
        Note(f.ok, std::string(route_names[r]) + " " + label, f.error);
      }
      if (r == 0) socket_figures = f;
      const bool both = f.ok && socket_figures.ok;
      std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", label.c_str(), route_names[r],
                  Fixed(f.frames_per_second, f.ok, 0).c_str(), Fixed(f.megabytes_per_second, f.ok, 0).c_str(),
                  Fixed(f.latency_p50_us / 1000, f.ok, 2).c_str(), Fixed(f.latency_p99_us / 1000, f.ok, 2).c_str(),
                  Fixed(f.source_cpu_ms_per_frame, f.ok, 3).c_str(),
                  Fixed(f.receiver_cpu_ms_per_frame, f.ok, 3).c_str(),
                  Ratio(f.frames_per_second, socket_figures.frames_per_second, both).c_str(),
                  Ratio(f.frames_per_second, memcpy_fps, f.ok && memcpy_fps > 0).c_str());
      std::fflush(stdout);
      if (size.width == 1920 && routes[r] == FrameRoute::kHost) host_1080p = f;
      if (size.width == 1920 && routes[r] == FrameRoute::kUnixSocket) socket_1080p = f;
    }
    if (size.width == 1920) memcpy_1080p_fps = memcpy_fps;
  }

  std::printf("\n## Frame path at %d frames/s, 1920x1080: capture-to-receive latency\n\n", plan.paced_fps);
  std::printf("| path | latency p50 ms | latency p99 ms | writer CPU ms/frame | receiver CPU ms/frame |\n");
  std::printf("|---|---|---|---|---|\n");
  for (size_t r = 0; r < 3; ++r) {
    FramePathFigures f;
    if (parts.paced) {
      f = MeasureFramePath(routes[r], host_path, 1920, 1080, plan.paced_frames, plan.paced_fps);
      Note(f.ok, std::string(route_names[r]) + " paced", f.error);
    }
    std::printf("| %s | %s | %s | %s | %s |\n", route_names[r], Fixed(f.latency_p50_us / 1000, f.ok, 2).c_str(),
                Fixed(f.latency_p99_us / 1000, f.ok, 2).c_str(), Fixed(f.source_cpu_ms_per_frame, f.ok, 3).c_str(),
                Fixed(f.receiver_cpu_ms_per_frame, f.ok, 3).c_str());
    std::fflush(stdout);
  }

  // Life cycle.
  LaunchFigures launch;
  if (parts.launch) {
    launch = MeasureLaunch(host_path, plan.launches);
    Note(launch.ok, "launch", launch.error);
  }
  ParentDeathFigures death, death_full;
  if (parts.death) {
    death = MeasureParentDeath(host_path, plan.deaths, false);
    Note(death.ok, "parent death", death.error);
    death_full = MeasureParentDeath(host_path, plan.deaths, true);
    Note(death_full.ok, "parent death, event channel full", death_full.error);
  }
  std::printf("\n## Host life cycle (ms)\n\n");
  std::printf("| measure | samples | p50 | p99 | p50 x /bin/true |\n|---|---|---|---|---|\n");
  std::printf("| start and reap /bin/true | %d | %s | %s | 1.00 |\n", plan.launches,
              Fixed(launch.bin_true.p50_us / 1000, launch.ok, 2).c_str(),
              Fixed(launch.bin_true.p99_us / 1000, launch.ok, 2).c_str());
  std::printf("| launch to connect report (HostController::Start) | %d | %s | %s | %s |\n", plan.launches,
              Fixed(launch.host_start.p50_us / 1000, launch.ok, 2).c_str(),
              Fixed(launch.host_start.p99_us / 1000, launch.ok, 2).c_str(),
              Ratio(launch.host_start.p50_us, launch.bin_true.p50_us, launch.ok).c_str());
  std::printf("| parent SIGKILL to host exit | %d | %s | %s | - |\n", plan.deaths,
              Fixed(death.host_exit.p50_us / 1000, death.ok, 2).c_str(),
              Fixed(death.host_exit.p99_us / 1000, death.ok, 2).c_str());
  std::printf("| parent SIGKILL to host exit, event channel full | %d | %s | %s | - |\n", plan.deaths,
              Fixed(death_full.host_exit.p50_us / 1000, death_full.ok, 2).c_str(),
              Fixed(death_full.host_exit.p99_us / 1000, death_full.ok, 2).c_str());
  std::printf("| of which after the parent's exit was seen | %d | %s | %s | - |\n", plan.deaths,
              Fixed(death.after_parent.p50_us / 1000, death.ok, 2).c_str(),
              Fixed(death.after_parent.p99_us / 1000, death.ok, 2).c_str());
  std::printf("| the same, event channel full | %d | %s | %s | - |\n", plan.deaths,
              Fixed(death_full.after_parent.p50_us / 1000, death_full.ok, 2).c_str(),
              Fixed(death_full.after_parent.p99_us / 1000, death_full.ok, 2).c_str());

  std::printf("\n## Memory while streaming 1920x1080 (peak resident set, MB)\n\n");
  std::printf("| process | peak MB |\n|---|---|\n");
  std::printf("| host | %s |\n| parent (receiver) | %s |\n", Fixed(host_1080p.source_peak_mb, host_1080p.ok).c_str(),
              Fixed(host_1080p.receiver_peak_mb, host_1080p.ok).c_str());

  std::printf("\n## Targets\n\n| target | figure | verdict |\n|---|---|---|\n");
  std::printf("| host round trip p50 <= Unix-socket round trip p50 | %s x | %s |\n",
              Ratio(echo.round_trip.p50_us, socket.round_trip.p50_us, echo_both).c_str(),
              Verdict(echo_both, echo.round_trip.p50_us <= socket.round_trip.p50_us));
  const bool frames_both = host_1080p.ok && socket_1080p.ok;
  std::printf("| 1080p frames/s >= 1.5 x Unix socket | %s x | %s |\n",
              Ratio(host_1080p.frames_per_second, socket_1080p.frames_per_second, frames_both).c_str(),
              Verdict(frames_both, host_1080p.frames_per_second >= 1.5 * socket_1080p.frames_per_second));
  const bool limit_ok = host_1080p.ok && memcpy_1080p_fps > 0;
  std::printf("| 1080p frames/s >= 0.4 x one-memcpy limit | %s x | %s |\n",
              Ratio(host_1080p.frames_per_second, memcpy_1080p_fps, limit_ok).c_str(),
              Verdict(limit_ok, host_1080p.frames_per_second >= 0.4 * memcpy_1080p_fps));
  std::printf("| launch to connect p50 <= 3 x /bin/true | %s x | %s |\n",
              Ratio(launch.host_start.p50_us, launch.bin_true.p50_us, launch.ok).c_str(),
              Verdict(launch.ok, launch.host_start.p50_us <= 3 * launch.bin_true.p50_us));
  std::printf("| parent death to host exit p99 <= 5 ms | %s ms | %s |\n",
              Fixed(death.host_exit.p99_us / 1000, death.ok, 2).c_str(),
              Verdict(death.ok, death.host_exit.p99_us <= 5000));
  std::printf("| the same, event channel full | %s ms | %s |\n",
              Fixed(death_full.host_exit.p99_us / 1000, death_full.ok, 2).c_str(),
              Verdict(death_full.ok, death_full.host_exit.p99_us <= 5000));
  std::printf("| host peak resident set streaming 1080p <= 64 MB | %s MB | %s |\n",
              Fixed(host_1080p.source_peak_mb, host_1080p.ok).c_str(),
              Verdict(host_1080p.ok, host_1080p.source_peak_mb <= 64));
  if (failures > 0) std::printf("\n%d measurement(s) could not be completed (see standard error)\n", failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace bench
}  // namespace vexa

int main(int argc, char** argv) {
  const size_t flag_length = std::strlen(vexa::bench::kPeerRoleFlag);
  if (argc >= 2 && std::strncmp(argv[1], vexa::bench::kPeerRoleFlag, flag_length) == 0) {
    const vexa::bench::PeerRoleFunction role = vexa::bench::FindPeerRole(argv[1] + flag_length);
    if (role == nullptr) {
      std::fprintf(stderr, "vexa_bench: unknown peer role %s\n", argv[1] + flag_length);
      return 125;
    }
    return role(argc - 2, argv + 2);
  }
  bool short_mode = false;
  bool in_process_only = false;
  vexa::bench::Parts parts;
  std::vector<std::string> flags;
  const char* env = std::getenv("BENCH_SHORT");
  if (env != nullptr && std::strcmp(env, "0") != 0 && env[0] != '\0') short_mode = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--short") == 0) {
      short_mode = true;
    } else if (std::strcmp(argv[i], "--in-process") == 0) {
      in_process_only = true;
    } else if (std::strncmp(argv[i], "--only=", 7) == 0) {
      if (!vexa::bench::ParseParts(argv[i] + 7, &parts)) {
        std::fprintf(stderr, "vexa_bench: --only takes messages, frames, paced, launch, death\n");
        return 2;
      }
    } else if (std::strncmp(argv[i], "--benchmark_", 12) == 0) {
      flags.push_back(argv[i]);
    } else {
      std::fprintf(stderr, "usage: vexa_bench [--short] [--in-process] [--only=PART,...] [--benchmark_...]\n");
      return 2;
    }
  }
  return vexa::bench::RunAll(short_mode, in_process_only, parts, flags);
}

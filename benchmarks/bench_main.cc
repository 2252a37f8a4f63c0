// vexa_bench: every benchmark of the project in one run, printed as one table
// of figures and ratios measured side by side on this machine.
//
//   vexa_bench [--short] [--in-process] [--only=PART,...] [--benchmark_...]
//
// BENCH_SHORT=1 does the same as --short. --in-process runs the Google
// Benchmark part alone; --benchmark_ options go to Google Benchmark.
// --only runs the named parts of the cross-process run (messages, frames,
// paced, idle, launch, death) after the in-process part, so one figure can be
// measured again quickly; the other rows read "n/a". VEXA_BENCH_HOST=<path>
// measures that host program in place of the one built with vexa_bench.
//
// Short mode runs every measurement with a handful of samples, so that CI
// sees the benchmarks keep working; its figures mean little. The program
// fails only when a measurement could not be completed, never for a figure.
// It relaunches itself in peer roles ("--vexa-child=<role>", the test
// programs' child-role flag) for the other side of each cross-process
// measurement.
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <random>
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
#include "benchmarks/sample_stats.h"

namespace talvor {
namespace vexa {
namespace bench {
namespace {

// Every cross-process figure is taken in blocks: each round runs one block
// of every path and of its baselines, in a shuffled order, so that all of
// them meet the same moments of the shared machine's load; the samples of
// all rounds are pooled before percentiles are taken.
struct Plan {
  // MakePlan sets this so that RunAll can print its closing note; the measurements take their
  // sizes from the counts below.
  bool short_mode = false;
  int message_rounds = 10;
  // Blocks add up over the rounds: 10 rounds of 200 pings give 2000 round trips per path, so about
  // 20 of them lie above the p99. Lowering either number thins out the tail first.
  int pings = 200;       // per block, after a warm-up
  int stream = 5000;     // per block
  int echo_calls = 200;  // per block
  int frame_rounds = 4;
  // At 30 frames/s a block of 55 frames lasts about 1.8 s. With three paths and four rounds the
  // paced part takes about 22 s, which no faster machine can shorten.
  int paced_frames = 55;  // per block
  int paced_fps = 30;
  int launches = 200;
  int deaths = 200;
  int idle_window_ms = 3000;
  struct Size {
    int width, height, frames;  // frames per block
  };
  // The 1920-wide entry must stay: RunAll picks it out by its width for the paced, memory and
  // target figures. Without it those would have no 1080p data to use.
  std::vector<Size> sizes = {{1280, 720, 80}, {1920, 1080, 60}, {2560, 1600, 60}};
};

// Starts from the full plan and lowers the counts alone, so paced_fps and the picture sizes are
// the same in both modes. A new count added to Plan keeps its full value in short mode until it is
// also set here.
Plan MakePlan(bool short_mode) {
  Plan plan;
  if (!short_mode) return plan;
  plan.short_mode = true;
  plan.message_rounds = 2;
  plan.pings = 20;
  plan.stream = 200;
  plan.echo_calls = 20;
  plan.frame_rounds = 1;
  plan.paced_frames = 8;
  plan.launches = 3;
  plan.deaths = 2;
  plan.idle_window_ms = 500;
  for (Plan::Size& size : plan.sizes) size.frames = 12;
  return plan;
}

std::string CpuModel() {
  FILE* file = std::fopen("/proc/cpuinfo", "r");
  if (file == nullptr) return "unknown";
  // A line longer than the buffer arrives in several pieces, which does no harm as only a piece
  // starting with "model name" is looked at.
  char line[512];
  std::string model = "unknown";
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    if (std::strncmp(line, "model name", 10) == 0) {
      const char* colon = std::strchr(line, ':');
      // For "model name : Foo CPU" the text starts two characters after the colon, past the space,
      // and strcspn stops it before the newline, leaving "Foo CPU". The loop ends at the first
      // match, so the first CPU listed stands for the machine.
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
  // The precision comes from `digits` through the asterisk: 12.34 gives "12.3" by default and "12"
  // with digits 0.
  std::snprintf(text, sizeof(text), "%.*f", digits, value);
  return text;
}

// Gives the quotient with two digits, so 30 against 25 reads "1.20". A reference of zero or less
// gives "n/a" in place of a division; callers pass `ok` as true only when both sides were
// measured.
std::string Ratio(double value, double reference, bool ok = true) {
  if (!ok || reference <= 0) return "n/a";
  return Fixed(value / reference, true, 2);
}

// `ok` is tested first because callers work out `reached` from the figures even when a measurement
// failed. Two unset zeros would otherwise pass a "<=" target.
const char* Verdict(bool ok, bool reached) { return !ok ? "not measured" : reached ? "reached" : "NOT reached"; }

// Raised only by Note and read at the end of RunAll, where it decides the exit status. Missed
// targets do not touch it.
int failures = 0;

// Parts of the cross-process run that --only can pick.
struct Parts {
  // All on by default, so a run without --only measures everything. ParseParts clears them before
  // it sets the named ones, so with several --only options the last one counts.
  bool messages = true, frames = true, paced = true, idle = true, launch = true, death = true;
};

// Reads "messages,launch" into the parts it names; false on an unknown name.
bool ParseParts(const std::string& list, Parts* parts) {
  *parts = Parts{false, false, false, false, false, false};
  size_t start = 0;
  while (start <= list.size()) {
    // When no comma is left, find returns npos and min turns it into the end of the list. In
    // "messages,launch" the names are cut at 0 to 8 and 9 to 15; start then becomes 16 and the
    // loop ends. As the loop also runs for start equal to the size, an empty list or a trailing
    // comma yields an empty name, which is refused.
    const size_t end = std::min(list.find(',', start), list.size());
    const std::string name = list.substr(start, end - start);
    if (name == "messages") parts->messages = true;
    else if (name == "frames") parts->frames = true;
    else if (name == "paced") parts->paced = true;
    else if (name == "idle") parts->idle = true;
    else if (name == "launch") parts->launch = true;
    else if (name == "death") parts->death = true;
    else return false;
    start = end + 1;
  }
  return true;
}

// Called once per path after all its rounds, so a path counts as one failure however many of its
// blocks went wrong. The message goes to standard error, which keeps the tables on standard output
// clean.
void Note(bool ok, const std::string& what, const std::string& error) {
  if (ok) return;
  ++failures;
  std::fprintf(stderr, "vexa_bench: %s failed: %s\n", what.c_str(), error.c_str());
}

// Shuffles `count` block indices for one round.
std::vector<int> Shuffled(int count, std::mt19937* random) {
  std::vector<int> order(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) order[static_cast<size_t>(i)] = i;
  // The generator comes in by pointer so that its state moves on with each call. A copy would give
  // every round the same order and bring back the bias that shuffling removes.
  std::shuffle(order.begin(), order.end(), *random);
  return order;
}

// Median of per-copy times, as figures of a "path": frames/s is one copy's
// rate, CPU per frame one copy's time.
struct CopyFigures {
  std::vector<int64_t> copy_ns;
  double median_us() const { return Summarize(copy_ns).p50_us; }
  // A median of 500 us gives 2000 frames/s. Zero means that no copy was timed, and callers test
  // for it before they use the rate as a reference.
  double frames_per_second() const { return median_us() > 0 ? 1e6 / median_us() : 0; }
};

// Prints one row of the target table. `met` must come from the raw figures, as `figure` is already
// rounded text.
void PrintTarget(const char* target, const std::string& figure, bool ok, bool met) {
  std::printf("| %s | %s | %s |\n", target, figure.c_str(), Verdict(ok, met));
}

// Prints the machine's details, runs the in-process part, then measures and prints the
// cross-process parts one after the other. Tables are printed even for parts that were not picked.
// Later sections reuse figures of earlier ones, so the order of the sections matters: the 1080p
// copy time from the frame part serves the paced table, and the targets draw on all parts. Returns
// 1 if any measurement was noted as failed.
int RunAll(bool short_mode, bool in_process_only, const Parts& parts,
           const std::vector<std::string>& flags) {
  const Plan plan = MakePlan(short_mode);
  // VEXA_BENCH_HOST (a path) measures another build of the host, for
  // comparing two builds in turns on the same machine.
  const char* other_host = std::getenv("VEXA_BENCH_HOST");
  // An empty variable counts as unset, so the built-in path is used then as well.
  const std::string host_path = other_host != nullptr && other_host[0] != '\0' ? other_host : VEXA_BENCH_HOST_PATH;
  // Keeps the low 32 bits of the clock, the ones that change fastest, so runs differ in order. The
  // header prints the seed, and the parent-death measurement gets the same one.
  const uint32_t seed = static_cast<uint32_t>(NowNs());
  std::mt19937 random(seed);

  // Zeroed first, so that the release prints as an empty string if uname fails; the load averages
  // start at zero for the same reason.
  utsname system{};
  uname(&system);
  double load[3] = {0, 0, 0};
  (void)getloadavg(load, 3);
  std::printf("vexa_bench%s: %ld CPUs, %s, kernel %s, load average %.2f %.2f %.2f, order seed %u\n\n",
              short_mode ? " (short mode)" : "", sysconf(_SC_NPROCESSORS_ONLN), CpuModel().c_str(),
              system.release, load[0], load[1], load[2], seed);
  // Standard output is block-buffered when it goes to a file or pipe. Flushing after each section
  // shows finished results while the next long measurement runs.
  std::fflush(stdout);

  (void)RunInProcessBenchmarks(short_mode, flags);
  std::printf("\n");
  if (in_process_only) return 0;

  // Message path: the socket, the pipe pair, VexaIpc and the host, one block
  // of each per round.
  const MessageTransport transports[] = {MessageTransport::kUnixSocket, MessageTransport::kPipePair,
                                         MessageTransport::kVexaIpc};
  // Has the same order as `transports`. Entry 0 is the socket that the ratios refer to and entry 2
  // is VexaIpc, which the targets read by index.
  MessagePathFigures messages[3];
  HostEchoFigures echo;
  if (parts.messages) {
    for (int round = 0; round < plan.message_rounds; ++round) {
      // Blocks 0 to 2 are the transports and block 3 is the host echo. The host takes part in the
      // same shuffle so that its ratio to the socket compares figures taken under like load.
      for (int block : Shuffled(4, &random)) {
        if (block < 3) {
          messages[block].Add(MeasureMessagePath(transports[block], plan.pings, plan.stream));
        } else {
          echo.Add(MeasureHostEcho(host_path, plan.echo_calls));
        }
      }
    }
    for (int i = 0; i < 3; ++i) Note(messages[i].ok, TransportName(transports[i]), messages[i].error);
    Note(echo.ok, "host echo", echo.error);
  }
  const MessagePathFigures& socket = messages[0];

  std::printf("## Message path: 2056-byte messages between two processes (us; ratios to the Unix socket)\n\n");
  std::printf("%d rounds, each one shuffled block of every path: %d pings (%d-message streams) per block.\n\n",
              plan.message_rounds, plan.pings, plan.stream);
  std::printf("| path | samples | one-way p50 | one-way p99 | round trip p50 | round trip p99 | msgs/s | "
              "one-way p50 x | round trip p50 x | round trip p99 x | msgs/s x |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (size_t i = 0; i < 3; ++i) {
    const MessagePathFigures& m = messages[i];
    // A ratio needs both sides, while the path's own figures need only its own `ok`. If the socket
    // fails, the other rows keep their times and lose just their ratios.
    const bool both = m.ok && socket.ok;
    std::printf("| %s | %zu | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", TransportName(transports[i]),
                m.round_trip.count, Fixed(m.one_way.p50_us, m.ok).c_str(), Fixed(m.one_way.p99_us, m.ok).c_str(),
                Fixed(m.round_trip.p50_us, m.ok).c_str(), Fixed(m.round_trip.p99_us, m.ok).c_str(),
                Fixed(m.messages_per_second, m.ok, 0).c_str(),
                Ratio(m.one_way.p50_us, socket.one_way.p50_us, both).c_str(),
                Ratio(m.round_trip.p50_us, socket.round_trip.p50_us, both).c_str(),
                Ratio(m.round_trip.p99_us, socket.round_trip.p99_us, both).c_str(),
                Ratio(m.messages_per_second, socket.messages_per_second, both).c_str());
  }
  const bool echo_both = echo.ok && socket.ok;
  // The host is measured only as a call and its echo, so the one-way columns hold dashes. Its
  // calls per second are set against the socket's messages per second.
  std::printf("| host: 2056-byte engine call to its echo event | %zu | - | - | %s | %s | %s | - | %s | %s | %s |\n\n",
              echo.round_trip.count, Fixed(echo.round_trip.p50_us, echo.ok).c_str(),
              Fixed(echo.round_trip.p99_us, echo.ok).c_str(), Fixed(echo.calls_per_second, echo.ok, 0).c_str(),
              Ratio(echo.round_trip.p50_us, socket.round_trip.p50_us, echo_both).c_str(),
              Ratio(echo.round_trip.p99_us, socket.round_trip.p99_us, echo_both).c_str(),
              Ratio(echo.calls_per_second, socket.messages_per_second, echo_both).c_str());
  std::fflush(stdout);

  // Frame path, as fast as each path goes: per size, one block of each path
  // and of the one-memcpy limit per round.
  const FrameRoute routes[] = {FrameRoute::kUnixSocket, FrameRoute::kUnixSocketLarge,
                               FrameRoute::kRawDataChannel, FrameRoute::kHost};
  // Must stay in the order of `routes`. Code below also relies on the positions: entries 0 and 1
  // are the sockets, 1 is the ratio baseline and 3 is the host.
  const char* route_names[] = {"Unix socket, default buffers", "Unix socket, 4 MB buffers",
                               "raw-data channel alone", "engine -> host -> parent"};
  constexpr int kRoutes = 4;
  std::printf("## Frame path: I420 frames between two processes, as fast as the path goes\n\n");
  std::printf("%d rounds, each one shuffled block of every path; the limit is the median of single "
              "memcpys of one frame message, timed one by one in the same rounds; CPU from "
              "schedstat. Ratios to the Unix socket with 4 MB buffers.\n\n",
              plan.frame_rounds);
  std::printf("| size | path | frames | frames/s | MB/s | latency p50 ms | latency p99 ms | "
              "writer CPU ms/frame | receiver CPU ms/frame | frames/s x socket | frames/s x memcpy |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  // Declared outside the size loop because the paced table, the memory table and the targets need
  // the 1080p results after the loop has ended.
  FramePathFigures host_1080p, socket_1080p;
  CopyFigures copy_1080p;
  for (const Plan::Size& size : plan.sizes) {
    const std::string label = std::to_string(size.width) + "x" + std::to_string(size.height);
    FramePathFigures figures[kRoutes];
    CopyFigures copies;
    if (parts.frames) {
      for (int round = 0; round < plan.frame_rounds; ++round) {
        // One index more than there are routes: the last one, 4, stands for the memcpy block,
        // which is shuffled in with the others so that the limit is taken under the same load.
        for (int block : Shuffled(kRoutes + 1, &random)) {
          if (block == kRoutes) {
            const std::vector<int64_t> more = MeasureFrameCopies(size.width, size.height, size.frames);
            // Pools the single times of all rounds, so the median is taken over every copy and not
            // over per-round medians.
            copies.copy_ns.insert(copies.copy_ns.end(), more.begin(), more.end());
          } else {
            // The final 0 asks for frames without pacing; the paced section passes its frame rate
            // in the same place.
            figures[block].Add(MeasureFramePath(routes[block], host_path, size.width, size.height, size.frames, 0));
          }
        }
      }
      for (int r = 0; r < kRoutes; ++r) Note(figures[r].ok, std::string(route_names[r]) + " " + label, figures[r].error);
    }
    const double memcpy_fps = copies.frames_per_second();
    // An I420 picture takes 1.5 bytes per pixel. For 1920x1080 that is 3110400 bytes, and with the
    // 576 added per message 3110976, or about 3.11 MB.
    const double frame_mb = (576.0 + size.width * size.height * 1.5) / 1e6;
    // The time of one copy stands in the writer CPU column, in ms, where it can be read against
    // the CPU cost of the paths below it. The latency columns have no meaning for a copy.
    std::printf("| %s | one memcpy (limit) | %zu | %s | %s | - | - | %s | - | - | 1.00 |\n", label.c_str(),
                copies.copy_ns.size(), Fixed(memcpy_fps, memcpy_fps > 0, 0).c_str(),
                Fixed(memcpy_fps * frame_mb, memcpy_fps > 0, 0).c_str(),
                Fixed(copies.median_us() / 1000, memcpy_fps > 0, 3).c_str());
    const FramePathFigures& socket_figures = figures[1];
    for (int r = 0; r < kRoutes; ++r) {
      const FramePathFigures& f = figures[r];
      const bool both = f.ok && socket_figures.ok;
      std::string name = route_names[r];
      // Only the two socket routes carry a buffer size. It is shown because the size the kernel
      // grants can differ from the size asked for.
      if (r < 2 && f.ok) name += " (" + Fixed(f.socket_buffer_kb, true, 0) + " kB granted)";
      std::printf("| %s | %s | %lld | %s | %s | %s | %s | %s | %s | %s | %s |\n", label.c_str(), name.c_str(),
                  static_cast<long long>(f.frames), Fixed(f.frames_per_second, f.ok, 0).c_str(),
                  Fixed(f.megabytes_per_second, f.ok, 0).c_str(), Fixed(f.latency_p50_us / 1000, f.ok, 2).c_str(),
                  Fixed(f.latency_p99_us / 1000, f.ok, 2).c_str(), Fixed(f.source_cpu_ms_per_frame, f.ok, 3).c_str(),
                  Fixed(f.receiver_cpu_ms_per_frame, f.ok, 3).c_str(),
                  Ratio(f.frames_per_second, socket_figures.frames_per_second, both).c_str(),
                  Ratio(f.frames_per_second, memcpy_fps, f.ok && memcpy_fps > 0).c_str());
    }
    std::fflush(stdout);
    // Saves the results before the arrays of this size go out of scope. Indices 3 and 1 are the
    // host and the socket with 4 MB buffers.
    if (size.width == 1920) {
      host_1080p = figures[3];
      socket_1080p = figures[1];
      copy_1080p = copies;
    }
  }

  // Paced frames: the three paths in shuffled blocks.
  const FrameRoute paced_routes[] = {FrameRoute::kUnixSocketLarge, FrameRoute::kRawDataChannel, FrameRoute::kHost};
  const char* paced_names[] = {"Unix socket, 4 MB buffers", "raw-data channel alone", "engine -> host -> parent"};
  // Has the order of `paced_routes`, which leaves out the default-buffer socket, so the host is
  // entry 2 here and not 3.
  FramePathFigures paced[3];
  if (parts.paced) {
    for (int round = 0; round < plan.frame_rounds; ++round) {
      for (int block : Shuffled(3, &random)) {
        paced[block].Add(MeasureFramePath(paced_routes[block], host_path, 1920, 1080, plan.paced_frames, plan.paced_fps));
      }
    }
    for (int r = 0; r < 3; ++r) Note(paced[r].ok, std::string(paced_names[r]) + " paced", paced[r].error);
  }
  std::printf("\n## Frame path at %d frames/s, 1920x1080: capture-to-receive latency and CPU\n\n", plan.paced_fps);
  std::printf("| path | frames | latency p50 ms | latency p99 ms | writer CPU ms/frame | receiver CPU ms/frame | "
              "writer CPU x one memcpy |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  // Comes from the frame part, not from the paced one. The last column and the CPU target
  // therefore need both, as in --only=frames,paced.
  const double copy_ms = copy_1080p.median_us() / 1000;
  for (int r = 0; r < 3; ++r) {
    const FramePathFigures& f = paced[r];
    std::printf("| %s | %lld | %s | %s | %s | %s | %s |\n", paced_names[r], static_cast<long long>(f.frames),
                Fixed(f.latency_p50_us / 1000, f.ok, 2).c_str(), Fixed(f.latency_p99_us / 1000, f.ok, 2).c_str(),
                Fixed(f.source_cpu_ms_per_frame, f.ok, 3).c_str(), Fixed(f.receiver_cpu_ms_per_frame, f.ok, 3).c_str(),
                Ratio(f.source_cpu_ms_per_frame, copy_ms, f.ok && copy_ms > 0).c_str());
  }
  std::fflush(stdout);

  // Idle host.
  IdleHostFigures idle;
  if (parts.idle) {
    // Runs as one window without rounds, as its target is a fixed number of wake-ups and not a
    // ratio to a baseline.
    idle = MeasureIdleHost(host_path, plan.idle_window_ms);
    Note(idle.ok, "idle host", idle.error);
  }
  std::printf("\n## Idle host: connected, no calls, no capture (%d ms window)\n\n", plan.idle_window_ms);
  std::printf("| process | wake-ups/s (context switches) | CPU us/s |\n|---|---|---|\n");
  std::printf("| host | %s | %s |\n", Fixed(idle.host_wakeups_per_second, idle.ok).c_str(),
              Fixed(idle.host_cpu_us_per_second, idle.ok).c_str());
  std::printf("| parent library | %s | %s |\n", Fixed(idle.parent_wakeups_per_second, idle.ok).c_str(),
              Fixed(idle.parent_cpu_us_per_second, idle.ok).c_str());

  // Life cycle.
  LaunchFigures launch;
  if (parts.launch) {
    launch = MeasureLaunch(host_path, plan.launches);
    Note(launch.ok, "launch", launch.error);
  }
  ParentDeathSet deaths;
  if (parts.death) {
    deaths = MeasureParentDeaths(host_path, plan.deaths, seed);
    Note(deaths.host.ok, "parent death", deaths.host.error);
    Note(deaths.host_full.ok, "parent death, event channel full", deaths.host_full.error);
    Note(deaths.watcher.ok, "parent death, bare pidfd watcher of a bare peer", deaths.watcher.error);
  }
  const ParentDeathFigures& death = deaths.host;
  // Not the same as `deaths.watcher`: this is the watcher that sat beside the host and saw the
  // same deaths, while `deaths.watcher` belongs to a bare peer in deaths of its own.
  const ParentDeathFigures& watcher = deaths.host_sibling;
  std::printf("\n## Host life cycle (ms)\n\n");
  std::printf("Launches alternate with /bin/true. Parent deaths run in shuffled order: a parent with a host and "
              "a bare pidfd watcher beside it (both its children; ratios of the host to that watcher of the "
              "same deaths), the same with the host's event channel full, and a bare peer with a watcher "
              "alone (the earlier rounds' baseline; ratios of the host to it).\n\n");
  std::printf("| measure | samples | p50 | p99 | p50 x baseline | p99 x baseline |\n|---|---|---|---|---|---|\n");
  std::printf("| start and reap /bin/true | %d | %s | %s | 1.00 | 1.00 |\n", plan.launches,
              Fixed(launch.bin_true.p50_us / 1000, launch.ok, 2).c_str(),
              Fixed(launch.bin_true.p99_us / 1000, launch.ok, 2).c_str());
  std::printf("| launch to connect report (HostController::Start) | %d | %s | %s | %s | %s |\n", plan.launches,
              Fixed(launch.host_start.p50_us / 1000, launch.ok, 2).c_str(),
              Fixed(launch.host_start.p99_us / 1000, launch.ok, 2).c_str(),
              Ratio(launch.host_start.p50_us, launch.bin_true.p50_us, launch.ok).c_str(),
              Ratio(launch.host_start.p99_us, launch.bin_true.p99_us, launch.ok).c_str());
  struct DeathRow {
    const char* name;
    const ParentDeathFigures* figures;
    const ParentDeathFigures* baseline;
  };
  // A row whose figures and baseline are the same object is itself a baseline and shows 1.00. The
  // host's figures appear twice, once against each kind of watcher.
  const DeathRow death_rows[] = {
      {"parent SIGKILL to bare pidfd watcher exit, beside a host", &watcher, &watcher},
      {"parent SIGKILL to host exit", &death, &watcher},
      {"parent SIGKILL to bare pidfd watcher exit, beside a host with a full event channel",
       &deaths.host_full_sibling, &deaths.host_full_sibling},
      {"parent SIGKILL to host exit, event channel full", &deaths.host_full, &deaths.host_full_sibling},
      {"parent SIGKILL to bare pidfd watcher exit, its parent a bare peer", &deaths.watcher, &deaths.watcher},
      {"parent SIGKILL to host exit, against the watcher of a bare peer", &death, &deaths.watcher},
  };
  for (const DeathRow& row : death_rows) {
    const ParentDeathFigures& d = *row.figures;
    const ParentDeathFigures& base = *row.baseline;
    const bool both = d.ok && base.ok;
    // For the watcher rows `host_exit` holds the exit time of the watcher, as both kinds of
    // process share one figures type.
    std::printf("| %s | %zu | %s | %s | %s | %s |\n", row.name, d.host_exit.count,
                Fixed(d.host_exit.p50_us / 1000, d.ok, 2).c_str(), Fixed(d.host_exit.p99_us / 1000, d.ok, 2).c_str(),
                Ratio(d.host_exit.p50_us, base.host_exit.p50_us, both).c_str(),
                Ratio(d.host_exit.p99_us, base.host_exit.p99_us, both).c_str());
    std::printf("| of which after the parent's exit was seen | %zu | %s | %s | %s | %s |\n", d.after_parent.count,
                Fixed(d.after_parent.p50_us / 1000, d.ok, 2).c_str(), Fixed(d.after_parent.p99_us / 1000, d.ok, 2).c_str(),
                Ratio(d.after_parent.p50_us, base.after_parent.p50_us, both).c_str(),
                Ratio(d.after_parent.p99_us, base.after_parent.p99_us, both).c_str());
  }

  std::printf("\n## Memory while streaming 1920x1080 (peak resident set, MB)\n\n");
  std::printf("| process | peak MB |\n|---|---|\n");
  std::printf("| host | %s |\n| parent (receiver) | %s |\n", Fixed(host_1080p.source_peak_mb, host_1080p.ok).c_str(),
              Fixed(host_1080p.receiver_peak_mb, host_1080p.ok).c_str());

  std::printf("\n## Targets (ratios within this run)\n\n| target | figure | verdict |\n|---|---|---|\n");
  // The verdict compares unrounded values, so it can differ from the printed ratio: 1.204 prints
  // as "1.20 x" and still reads "NOT reached". Multiplying the reference also avoids a division by
  // zero when nothing was measured.
  PrintTarget("host round trip p50 <= 1.2 x Unix-socket round trip p50",
              Ratio(echo.round_trip.p50_us, socket.round_trip.p50_us, echo_both) + " x", echo_both,
              echo.round_trip.p50_us <= 1.2 * socket.round_trip.p50_us);
  const MessagePathFigures& ipc = messages[2];
  const bool ipc_both = ipc.ok && socket.ok;
  PrintTarget("VexaIpc round trip p50 <= 0.75 x Unix-socket round trip p50",
              Ratio(ipc.round_trip.p50_us, socket.round_trip.p50_us, ipc_both) + " x", ipc_both,
              ipc.round_trip.p50_us <= 0.75 * socket.round_trip.p50_us);
  const double copy_fps = copy_1080p.frames_per_second();
  const bool limit_ok = host_1080p.ok && copy_fps > 0;
  PrintTarget("1080p host frames/s >= 0.45 x one memcpy", Ratio(host_1080p.frames_per_second, copy_fps, limit_ok) + " x",
              limit_ok, host_1080p.frames_per_second >= 0.45 * copy_fps);
  const bool frames_both = host_1080p.ok && socket_1080p.ok;
  PrintTarget("1080p host frames/s >= 1.5 x Unix socket (4 MB buffers)",
              Ratio(host_1080p.frames_per_second, socket_1080p.frames_per_second, frames_both) + " x", frames_both,
              host_1080p.frames_per_second >= 1.5 * socket_1080p.frames_per_second);
  const FramePathFigures& paced_host = paced[2];
  const bool cpu_ok = paced_host.ok && copy_ms > 0;
  // With a copy time of 0.4 ms the host may use up to 1.2 ms of CPU per frame. The absolute time
  // is printed beside the ratio.
  PrintTarget("host CPU per 1080p frame at 30 frames/s <= 3 x one memcpy",
              Ratio(paced_host.source_cpu_ms_per_frame, copy_ms, cpu_ok) + " x (" +
                  Fixed(paced_host.source_cpu_ms_per_frame, cpu_ok, 3) + " ms)",
              cpu_ok, paced_host.source_cpu_ms_per_frame <= 3 * copy_ms);
  PrintTarget("idle host wake-ups/s <= 10", Fixed(idle.host_wakeups_per_second, idle.ok), idle.ok,
              idle.host_wakeups_per_second <= 10);
  const bool death_both = death.ok && watcher.ok;
  PrintTarget("parent SIGKILL to host exit p99 <= 1.2 x bare pidfd watcher p99 (same parent, same deaths)",
              Ratio(death.host_exit.p99_us, watcher.host_exit.p99_us, death_both) + " x", death_both,
              death.host_exit.p99_us <= 1.2 * watcher.host_exit.p99_us);
  const ParentDeathFigures& full_watcher = deaths.host_full_sibling;
  const bool full_both = deaths.host_full.ok && full_watcher.ok;
  PrintTarget("the same, event channel full",
              Ratio(deaths.host_full.host_exit.p99_us, full_watcher.host_exit.p99_us, full_both) + " x", full_both,
              deaths.host_full.host_exit.p99_us <= 1.2 * full_watcher.host_exit.p99_us);
  const bool lone_both = death.ok && deaths.watcher.ok;
  PrintTarget("the same against the watcher of a bare peer (earlier form)",
              Ratio(death.host_exit.p99_us, deaths.watcher.host_exit.p99_us, lone_both) + " x", lone_both,
              death.host_exit.p99_us <= 1.2 * deaths.watcher.host_exit.p99_us);
  PrintTarget("launch to connect p50 <= 3 x /bin/true",
              Ratio(launch.host_start.p50_us, launch.bin_true.p50_us, launch.ok) + " x", launch.ok,
              launch.host_start.p50_us <= 3 * launch.bin_true.p50_us);
  PrintTarget("host peak resident set streaming 1080p <= 64 MB", Fixed(host_1080p.source_peak_mb, host_1080p.ok) + " MB",
              host_1080p.ok, host_1080p.source_peak_mb <= 64);
  if (plan.short_mode) std::printf("\nShort mode: too few samples for the figures to mean anything.\n");
  if (failures > 0) std::printf("\n%d measurement(s) could not be completed (see standard error)\n", failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace bench
}  // namespace vexa
}  // namespace talvor

int main(int argc, char** argv) {
  const size_t flag_length = std::strlen(talvor::vexa::test::kChildRoleFlag);
  // The role flag must be the first argument and is handled before any option is read. A peer
  // process thus never prints the header or starts a benchmark run of its own.
  if (argc >= 2 && std::strncmp(argv[1], talvor::vexa::test::kChildRoleFlag, flag_length) == 0) {
    const talvor::vexa::test::ChildRoleFunction role =
        talvor::vexa::test::FindChildRole(argv[1] + flag_length);
    if (role == nullptr) {
      std::fprintf(stderr, "vexa_bench: unknown peer role %s\n", argv[1] + flag_length);
      // Differs from the 0 and 1 of a benchmark run and the 2 of a usage error, so an unknown role
      // can be told apart from them.
      return 125;
    }
    // The role gets only the arguments after the flag, with no program name in front.
    return role(argc - 2, argv + 2);
  }
  bool short_mode = false;
  bool in_process_only = false;
  talvor::vexa::bench::Parts parts;
  std::vector<std::string> flags;
  const char* env = std::getenv("BENCH_SHORT");
  // Unset, empty and "0" leave the full run on; any other value, even "no", selects short mode.
  // The options can switch short mode on but not off again.
  if (env != nullptr && std::strcmp(env, "0") != 0 && env[0] != '\0') short_mode = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--short") == 0) {
      short_mode = true;
    } else if (std::strcmp(argv[i], "--in-process") == 0) {
      in_process_only = true;
    } else if (std::strncmp(argv[i], "--only=", 7) == 0) {
      if (!talvor::vexa::bench::ParseParts(argv[i] + 7, &parts)) {
        std::fprintf(stderr, "vexa_bench: --only takes messages, frames, paced, idle, launch, death\n");
        return 2;
      }
    } else if (std::strncmp(argv[i], "--benchmark_", 12) == 0) {
      // Passed on unread, so a misspelt --benchmark_ option is not caught by the usage check here.
      flags.push_back(argv[i]);
    } else {
      std::fprintf(stderr, "usage: vexa_bench [--short] [--in-process] [--only=PART,...] [--benchmark_...]\n");
      return 2;
    }
  }
  return talvor::vexa::bench::RunAll(short_mode, in_process_only, parts, flags);
}

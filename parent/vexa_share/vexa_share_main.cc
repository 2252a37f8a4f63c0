// vexa-share: launches a screen-sharing host, has its engine capture the
// screen, receives the frames over shared memory and reports on them.
//
// Exit status: 0 the run completed; 1 the host could not be started; 2 usage
// error; 3 the host ended on its own or did not end by the stop request; 4
// fewer frames arrived than asked for; 5 an output file could not be prepared
// before the run, or the summary JSON could not be written after a run that
// completed (a run that ended otherwise keeps its own status; snapshots that
// could not be written are reported and change no status); 6 the host sent
// blocks that are not consistent frames; 130 interrupted (Ctrl-C, SIGTERM).
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/internal/process/vexa_process.h"
#include "parent/host_controller.h"
#include "parent/vexa_share/event_log.h"
#include "parent/vexa_share/share_options.h"
#include "parent/vexa_share/share_report.h"
#include "parent/vexa_share/share_stats.h"
#include "parent/vexa_share/snapshot_taker.h"
#include "talvor_rtc_wrapper/vexa_api_types.h"
#include "talvor_rtc_wrapper/vexa_test_pattern.h"

namespace talvor {
namespace vexa {
namespace parent {
namespace {

constexpr int kExitCompleted = 0;
constexpr int kExitStartFailed = 1;
constexpr int kExitHostDied = 3;
constexpr int kExitIncomplete = 4;
constexpr int kExitOutputFailed = 5;
constexpr int kExitBadFrames = 6;
constexpr int kExitInterrupted = 130;

constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr auto kProgressInterval = std::chrono::milliseconds(500);

volatile std::sig_atomic_t g_interrupted = 0;
extern "C" void OnInterrupt(int) { g_interrupted = 1; }

// The host next to this program (an installed layout), else the one built
// with it.
std::string DefaultHostPath() {
  std::string self;
  if (VexaProcess::GetCurrentModuleFileName(self)) {
    const std::filesystem::path beside =
        std::filesystem::path(self).parent_path() / VEXA_HOST_PROGRAM_NAME;
    std::error_code ignored;
    if (std::filesystem::is_regular_file(beside, ignored)) return beside.string();
  }
  return VEXA_BUILT_HOST_PATH;
}

// Screen-capture parameters in the parameter mode the host selects from
// valueType: an object for 3, an array in the documented order for 4.
std::string CaptureParams(const ShareOptions& options) {
  const nlohmann::json display =
      options.display.empty() ? nlohmann::json() : nlohmann::json(options.display);
  const nlohmann::json monitor = options.monitor < 0 ? nlohmann::json() : nlohmann::json(options.monitor);
  const nlohmann::json region =
      options.has_region ? nlohmann::json::array({options.region[0], options.region[1],
                                                  options.region[2], options.region[3]})
                         : nlohmann::json();
  if (options.value_type == 4) {
    return nlohmann::json::array({options.width, options.height, options.fps, options.frames,
                                  options.source, display, monitor, region, options.cursor,
                                  options.pattern})
        .dump();
  }
  nlohmann::json params = {{"width", options.width},
                           {"height", options.height},
                           {"fps", options.fps},
                           {"frames", options.frames},
                           {"source", options.source},
                           {"cursor", options.cursor},
                           {"pattern", options.pattern}};
  if (!display.is_null()) params["display"] = display;
  if (!monitor.is_null()) params["monitor"] = monitor;
  if (!region.is_null()) params["region"] = region;
  return params.dump();
}

std::string JoinParams(const ShareOptions& options) {
  if (options.value_type == 4) {
    return nlohmann::json::array({options.channel, options.uid, options.server, options.token}).dump();
  }
  return nlohmann::json{{"channel", options.channel},
                        {"uid", options.uid},
                        {"server", options.server},
                        {"token", options.token}}
      .dump();
}

// "screen :1 [0,0,1920,1080] mit-shm, pointer drawn" from a started event.
std::string DescribeSource(const nlohmann::json& started) {
  std::string text = started.value("source", "?");
  if (started.contains("area")) {
    text += " " + started.value("display", "") + " " + started["area"].dump() + " " +
            started.value("backend", "");
    if (started.contains("monitor_name")) {
      text += ", monitor " + std::to_string(started.value("monitor", -1)) + " (" +
              started.value("monitor_name", "") + ")";
    }
    text += started.value("cursor", false) ? ", pointer drawn" : ", no pointer";
  }
  if (started.contains("fallback")) text += " (" + started.value("fallback", "") + ")";
  return text;
}

// Receive time minus capture time, or nothing when the difference does not
// fit (the capture time comes from the host and may hold any value).
bool LatencyNs(int64_t now_ns, int64_t capture_ns, int64_t* latency_ns) {
  return !__builtin_sub_overflow(now_ns, capture_ns, latency_ns);
}

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A frame's stamp must agree with its header; with `full` every pixel is
// compared with the pattern too.
bool ContentMatches(const HostFrame& frame, bool full) {
  const VexaVideoFrameHeader& header = frame.header;
  uint32_t number = 0;
  int64_t capture_ns = 0;
  if (!pattern::DecodeStamp(frame.plane[0], frame.plane_size[0], &number, &capture_ns) ||
      number != static_cast<uint32_t>(header.attribute1) || capture_ns != header.attribute2) {
    return false;
  }
  if (!full) return true;
  if (header.frame_type != 0 || frame.truncated()) return false;
  return pattern::CheckI420(frame.plane[0], frame.plane[1], frame.plane[2], header.picture[0],
                            header.picture[1], header.picture[2], header.picture[3],
                            header.picture[4], number, nullptr);
}

int Run(const ShareOptions& options) {
  ShareSummary summary;
  summary.host_path = options.host_path.empty() ? DefaultHostPath() : options.host_path;
  summary.width = options.width;
  summary.height = options.height;
  summary.fps_requested = options.fps;
  summary.frames_requested = options.frames;
  summary.duration_requested_s = options.frames > 0 ? 0 : options.duration_s;
  summary.value_type = options.value_type;

  SnapshotTaker snapshots(options.output_dir, options.snapshot_every);
  EventLog event_log;
  std::string error;
  if (options.snapshots && !snapshots.Prepare(&error)) {
    std::fprintf(stderr, "vexa-share: %s\n", error.c_str());
    return kExitOutputFailed;
  }
  if (!options.events_path.empty() && !event_log.Open(options.events_path, &error)) {
    std::fprintf(stderr, "vexa-share: %s\n", error.c_str());
    return kExitOutputFailed;
  }

  HostControllerOptions controller_options;
  controller_options.host_path = summary.host_path;
  controller_options.value_type = options.value_type;
  controller_options.connect_timeout_ms = options.connect_timeout_ms;
  controller_options.stop_timeout_ms = options.stop_timeout_ms;
  HostController controller(controller_options);

  ShareStats stats;
  std::atomic<uint64_t> events{0};
  std::atomic<uint64_t> truncated{0};
  std::atomic<bool> capture_completed{false};
  std::atomic<bool> host_died{false};
  std::atomic<uint64_t> frame_faults{0};

  // What the engine runs, from its started event: the pattern's frames carry
  // a stamp and can be checked, the screen's cannot. Unknown until then.
  enum SourceKind : int { kSourceUnknown, kSourcePattern, kSourceScreen };
  std::atomic<int> source_kind{options.source == "pattern" ? kSourcePattern : kSourceUnknown};
  std::mutex started_mutex;
  nlohmann::json started_data;  // guarded by started_mutex
  if (options.verify && options.source != "pattern") {
    std::fprintf(stderr, "vexa-share: --verify checks the test pattern only: %s\n",
                 options.source == "screen" ? "ignored for the screen"
                                            : "applied only if auto runs the pattern");
  }

  // Event thread.
  controller.SetEventCallback([&](const HostEvent& event) {
    events.fetch_add(1);
    event_log.Write(event);
    if (event.name == rtc::kEventScreenCaptureStopped) capture_completed = true;
    if (event.name == rtc::kEventScreenCaptureStarted) {
      nlohmann::json data = nlohmann::json::parse(event.data, nullptr, false);
      if (data.is_object()) {
        source_kind = data.value("source", "") == "pattern" ? kSourcePattern : kSourceScreen;
        std::lock_guard<std::mutex> lock(started_mutex);
        started_data = std::move(data);
      }
    }
    // The channel's connection news, on a line of its own.
    if (!options.server.empty() &&
        (event.name == "onConnectionStateChanged" ||
         (event.name == rtc::kEventError && event.data.find("\"target\":\"channel\"") != std::string::npos))) {
      std::fprintf(stderr, "\nvexa-share: %s %s\n", event.name.c_str(), event.data.c_str());
    }
  });
  // Frame thread.
  uint64_t received = 0;
  controller.SetFrameCallback([&](const HostFrame& frame) {
    ++received;
    if (frame.truncated()) truncated.fetch_add(1);
    int64_t latency_ns = 0;
    if (!LatencyNs(SteadyNowNs(), frame.header.attribute2, &latency_ns)) latency_ns = INT64_MAX;
    // Only ramp pattern frames have a stamp to check; the block pattern
    // carries none (vexa-watch checks it).
    const bool content_ok = source_kind.load() != kSourcePattern || options.pattern != "ramp" ||
                            ContentMatches(frame, options.verify);
    stats.OnFrame(frame.block_size, latency_ns, static_cast<uint32_t>(frame.header.attribute1),
                  content_ok);
    if (options.snapshots) snapshots.OnFrame(frame, received);
  });
  // Frame thread: blocks that are not consistent frames. The first few
  // reasons are shown; all are counted.
  controller.SetFrameFaultCallback([&](const std::string& reason) {
    constexpr uint64_t kShownFaults = 5;
    if (frame_faults.fetch_add(1) < kShownFaults) {
      std::fprintf(stderr, "vexa-share: the host sent a block that is not a consistent frame: %s\n",
                   reason.c_str());
    }
  });
  // Supervisor thread.
  controller.SetHostExitCallback([&](const HostExit&) { host_died = true; });

  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);

  const StartResult started = controller.Start();
  summary.id = controller.id();
  summary.host_pid = started.host_pid;
  if (!started.ok()) {
    std::fprintf(stderr, "vexa-share: could not start the host (%s): %s\n",
                 StartErrorName(started.error), started.message.c_str());
    return kExitStartFailed;
  }
  if (!controller.CallEngine(static_cast<uint32_t>(ApiTypeEngine::kStartScreenCapture),
                             CaptureParams(options))) {
    std::fprintf(stderr, "vexa-share: could not ask the host to start the capture: %s\n",
                 controller.last_call_error().c_str());
  }
  if (!options.server.empty()) {
    if (controller.CallEngine(static_cast<uint32_t>(ApiTypeEngine::kJoinChannel), JoinParams(options))) {
      std::printf("vexa-share: sharing into room %s at %s; watch it with:\n  vexa-watch --server %s --channel %s%s\n",
                  options.channel.c_str(), options.server.c_str(), options.server.c_str(),
                  options.channel.c_str(), options.token.empty() ? "" : " --token <token>");
      std::fflush(stdout);
    } else {
      std::fprintf(stderr, "vexa-share: the host stopped before the channel could be joined\n");
    }
  }

  // The run ends when the frames asked for have arrived, when the duration
  // is over, on Ctrl-C, or when the host dies. A frame count that never
  // completes gives up after twice its expected time plus a margin.
  const auto begin = std::chrono::steady_clock::now();
  const double expected_s = options.frames > 0
                                ? (options.fps > 0 ? double(options.frames) / options.fps
                                                   : options.frames * 0.05)
                                : options.duration_s;
  const auto deadline =
      begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                  std::chrono::duration<double>(options.frames > 0 ? 2 * expected_s + 10
                                                                   : expected_s));
  auto next_progress = begin + kProgressInterval;
  size_t progress_width = 0;
  while (!g_interrupted && !host_died) {
    const auto now = std::chrono::steady_clock::now();
    if (options.frames > 0 && stats.frames() >= static_cast<uint64_t>(options.frames)) break;
    if (now >= deadline) break;
    if (options.progress && now >= next_progress) {
      std::string line = ProgressLine(stats.frames(), stats.TakeInterval());
      const size_t width = line.size();
      if (width < progress_width) line.append(progress_width - width, ' ');
      progress_width = width;
      std::printf("\r%s", line.c_str());
      std::fflush(stdout);
      next_progress = now + kProgressInterval;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  if (options.progress && progress_width > 0) std::printf("\n");

  if (!host_died && !g_interrupted) {
    // Stopping the capture first lets the last frames drain; the release
    // call that Stop sends would stop it as well. An interrupt goes straight
    // to Stop: the release, then termination after the stop time-out.
    if (!controller.CallEngine(static_cast<uint32_t>(ApiTypeEngine::kStopScreenCapture), "")) {
      std::fprintf(stderr, "vexa-share: could not ask the host to stop the capture: %s\n",
                   controller.last_call_error().c_str());
    }
  }
  summary.host_exit = controller.Stop();
  // No frame arrives after Stop: the last snapshot can be taken.
  if (options.snapshots) snapshots.Finish();

  {
    std::lock_guard<std::mutex> lock(started_mutex);
    if (started_data.is_object()) {
      summary.source = started_data.value("source", "");
      summary.source_detail = DescribeSource(started_data);
      summary.width = started_data.value("width", summary.width);
      summary.height = started_data.value("height", summary.height);
    }
  }
  summary.figures = stats.Total();
  summary.sequence_breaks = stats.sequence_breaks();
  summary.content_errors = stats.content_errors();
  summary.truncated_frames = truncated.load();
  summary.events = events.load();
  summary.frame_faults = frame_faults.load();
  summary.snapshots = snapshots.records();

  // A Ctrl-C typed in a terminal reaches every process of the foreground
  // group, the host included when it shares ours; its end by that signal is
  // part of the interruption, not a crash.
  const bool host_took_interrupt = g_interrupted && summary.host_exit.on_its_own &&
                                   summary.host_exit.exit_code == 128 + SIGINT;
  int status = kExitCompleted;
  if (host_took_interrupt) {
    summary.outcome = "interrupted";
    status = kExitInterrupted;
    std::fprintf(stderr, "vexa-share: the host (pid %d) received the interrupt too and ended "
                 "with status %d\n", summary.host_pid, summary.host_exit.exit_code);
  } else if (summary.host_exit.on_its_own) {
    summary.outcome = "host died";
    status = kExitHostDied;
    std::fprintf(stderr, "vexa-share: the host (pid %d) ended on its own, exit status %d\n",
                 summary.host_pid, summary.host_exit.exit_code);
  } else if (!summary.host_exit.stopped_cleanly() && !g_interrupted) {
    // Killed while it was being stopped, or terminated after the stop
    // time-out: the stop request did not end it.
    summary.outcome = "host did not stop";
    status = kExitHostDied;
    std::fprintf(stderr, "vexa-share: the host (pid %d) did not end by the stop request: %s\n",
                 summary.host_pid,
                 summary.host_exit.forced
                     ? "terminated after the stop time-out"
                     : ("exit status " + std::to_string(summary.host_exit.exit_code)).c_str());
  } else if (g_interrupted) {
    summary.outcome = "interrupted";
    status = kExitInterrupted;
  } else if (summary.frame_faults > 0) {
    summary.outcome = "bad frames";
    status = kExitBadFrames;
  } else if (options.frames > 0 && summary.figures.frames < uint64_t(options.frames)) {
    summary.outcome = "incomplete";
    status = kExitIncomplete;
  } else {
    summary.outcome = "completed";
  }
  PrintSummaryTable(summary, stdout);
  for (const std::string& snapshot_error : snapshots.errors()) {
    std::fprintf(stderr, "vexa-share: snapshot: %s\n", snapshot_error.c_str());
  }
  if (!options.json_path.empty() && !WriteSummaryJson(summary, options.json_path, &error)) {
    std::fprintf(stderr, "vexa-share: %s\n", error.c_str());
    if (status == kExitCompleted) status = kExitOutputFailed;
  }
  return status;
}

}  // namespace
}  // namespace parent
}  // namespace vexa
}  // namespace talvor

int main(int argc, char** argv) {
  talvor::vexa::parent::ShareOptions options;
  int exit_code = 0;
  if (!talvor::vexa::parent::ParseShareOptions(argc, argv, &options, &exit_code)) return exit_code;
  return talvor::vexa::parent::Run(options);
}

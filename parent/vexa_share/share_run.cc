// The set-up, loop and outcome of one vexa-share run.
#include "parent/vexa_share/share_run.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "parent/vexa_share/browser_link.h"
#include "parent/vexa_share/i420_view.h"
#include "talvor_rtc_wrapper/vexa_api_types.h"
#include "talvor_rtc_wrapper/vexa_test_pattern.h"
#include "webrtc/ice_servers.h"

namespace talvor {
namespace vexa {
namespace parent {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);
// The live figures are taken this often; the live line and the window's
// title show each of them.
constexpr auto kFiguresInterval = std::chrono::milliseconds(500);
// How long the leave at the end may take (the engine hangs up with the
// media server, each request bounded by its own time-out).
constexpr auto kLeaveLimit = std::chrono::seconds(10);
// Without a terminal a plain progress line is printed this often.
constexpr auto kPlainProgressInterval = std::chrono::seconds(5);

volatile std::sig_atomic_t g_interrupted = 0;
extern "C" void OnInterrupt(int) { g_interrupted = 1; }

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
  const nlohmann::json window = options.window.empty() ? nlohmann::json() : nlohmann::json(options.window);
  if (options.value_type == 4) {
    return nlohmann::json::array({options.width, options.height, options.fps, options.frames,
                                  options.source, display, monitor, region, options.cursor,
                                  options.pattern, window})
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
  if (!window.is_null()) params["window"] = window;
  return params.dump();
}

// Join-channel parameters for a media server's room, in the same mode.
// Relays and ICE servers are added only when given, so that a plain join
// stays as it was.
std::string JoinParams(const ShareOptions& options) {
  const bool relay_or_ice = !options.relays.empty() || !options.ice.urls.empty() ||
                            options.ice.transport != "all";
  const nlohmann::json ice_servers = webrtc::IceServerUrlsToJson(options.ice.urls);
  if (options.value_type == 4) {
    nlohmann::json params = nlohmann::json::array({options.channel, options.uid, options.server, options.token,
                                                   options.bitrate_kbps, options.max_fps, options.content,
                                                   options.room_pin, options.admin_key});
    if (relay_or_ice) {
      params.insert(params.end(), {options.relays, ice_servers, options.ice.transport,
                                   options.ice.credentials_file});
    }
    return params.dump();
  }
  nlohmann::json params = {{"channel", options.channel},
                           {"uid", options.uid},
                           {"server", options.server},
                           {"token", options.token},
                           {"bitrate_kbps", options.bitrate_kbps},
                           {"max_fps", options.max_fps},
                           {"content", options.content},
                           {"room_pin", options.room_pin},
                           {"admin_key", options.admin_key}};
  if (relay_or_ice) {
    params["relays"] = options.relays;
    params["ice_servers"] = ice_servers;
    params["ice_transport"] = options.ice.transport;
    params["ice_credentials_file"] = options.ice.credentials_file;
  }
  return params.dump();
}

// "screen :1 [0,0,1920,1080] mit-shm, pointer drawn" from a started event.
std::string DescribeSource(const nlohmann::json& started) {
  std::string text = started.value("source", "?");
  if (started.contains("window")) {
    char id[32];
    std::snprintf(id, sizeof(id), " 0x%llx",
                  static_cast<unsigned long long>(started.value("window", uint64_t{0})));
    text += id + (" \"" + started.value("window_title", "") + "\"");
  }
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

// Whether an "onApiCall" echo ("target=engine api=N mode=M result=R
// params=...") says that the engine refused our capture start.
bool RefusedCaptureStart(const std::string& echo) {
  const std::string call = std::string("target=") + rtc::kTargetEngine + " api=" +
                           std::to_string(static_cast<uint32_t>(ApiTypeEngine::kStartScreenCapture)) +
                           " ";
  if (echo.compare(0, call.size(), call) != 0) return false;
  const size_t result = echo.find(" result=", call.size());
  return result != std::string::npos && std::strtol(echo.c_str() + result + 8, nullptr, 10) != 0;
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

// Creates (or empties) a file now, so that a path that cannot be written is
// found before anything runs. The content is written later.
bool CheckWritable(const std::string& path, const char* what, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = std::string("cannot write the ") + what + " " + path + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(file);
  return true;
}

// A folder exists (or is created) and takes new files.
bool PrepareFolder(const std::string& folder, std::string* error) {
  std::error_code code;
  std::filesystem::create_directories(folder, code);
  if (code) {
    *error = "cannot create the output folder " + folder + ": " + code.message();
    return false;
  }
  const std::string probe = (std::filesystem::path(folder) / ".vexa-share-write-test").string();
  if (!CheckWritable(probe, "output folder's test file", error)) return false;
  std::filesystem::remove(probe, code);
  return true;
}

}  // namespace

ShareRun::ShareRun(const ShareOptions& options, Console* console)
    : options_(options),
      console_(console),
      snapshots_(options.output_dir, options.snapshot_every),
      source_kind_(options.source == "pattern" ? kSourcePattern : kSourceUnknown) {
  summary_.host_path = options.host_path;
  summary_.width = options.width;
  summary_.height = options.height;
  summary_.fps_requested = options.fps;
  summary_.frames_requested = options.frames;
  summary_.duration_requested_s = options.frames > 0 ? 0 : options.duration_s;
  summary_.value_type = options.value_type;
  summary_.host_log = options.host_log.empty()
                          ? (std::filesystem::path(options.output_dir) / "host.log").string()
                          : options.host_log;
  summary_.record_path = options.record_path;
  summary_.preview = options.preview;
  summary_.channel.server = options.server;
  summary_.channel.room = options.channel;
  summary_.channel.uid = options.uid;
}

int ShareRun::Execute() {
  int status = kExitCompleted;
  if (!PrepareOutputs(&status)) return status;
  if (!StartHost()) {
    summary_.outcome = "start failed";
    std::string error;
    if (!options_.json_path.empty() && !WriteSummaryJson(summary_, options_.json_path, &error)) {
      Error(error);
    }
    return kExitStartFailed;
  }
  Loop();
  return Finish();
}

void ShareRun::Error(const std::string& message) {
  std::fprintf(stderr, "vexa-share: %s\n", message.c_str());
  std::fflush(stderr);
}

bool ShareRun::PrepareOutputs(int* exit_status) {
  *exit_status = kExitOutputFailed;
  std::string error;
  const bool host_log_in_folder = options_.host_log.empty();
  if ((options_.snapshots || host_log_in_folder) && !PrepareFolder(options_.output_dir, &error)) {
    Error(error);
    return false;
  }
  if (summary_.host_log != "-" && !CheckWritable(summary_.host_log, "host log", &error)) {
    Error(error);
    return false;
  }
  if (options_.snapshots && !snapshots_.Prepare(&error)) {
    Error(error);
    return false;
  }
  if (!options_.events_path.empty() && !event_log_.Open(options_.events_path, &error)) {
    Error(error);
    return false;
  }
  if (!options_.record_path.empty()) {
    RecordingSettings recording;
    recording.fps = options_.fps;
    recording.bitrate_kbps = options_.bitrate_kbps;
    recording.max_fps = options_.max_fps;
    recording.motion = options_.content == "motion";
    recorder_ = OpenFrameRecorder(options_.record_path, recording, &error);
    if (!recorder_) {
      Error(error);
      return false;
    }
  }
  if (!options_.json_path.empty() && !CheckWritable(options_.json_path, "summary", &error)) {
    Error(error);
    return false;
  }
  // A size of 0 (the source's own) is known only from the first frame; the
  // window takes each frame's size as it comes.
  if (options_.preview &&
      !preview_.Open("vexa-share", options_.width > 0 ? options_.width : kDefaultPatternWidth,
                     options_.height > 0 ? options_.height : kDefaultPatternHeight, &error)) {
    Error("--preview: " + error);
    *exit_status = kExitNoPreview;
    return false;
  }
  return true;
}

bool ShareRun::StartHost() {
  HostControllerOptions controller_options;
  controller_options.host_path = options_.host_path;
  controller_options.value_type = options_.value_type;
  controller_options.connect_timeout_ms = options_.connect_timeout_ms;
  controller_options.stop_timeout_ms = options_.stop_timeout_ms;
  if (summary_.host_log == "-") {
    controller_options.output.mode = HostOutput::Mode::kLines;
    controller_options.output.line_callback = [this](const std::string& line) {
      OnHostLine(line);
    };
  } else {
    controller_options.output.mode = HostOutput::Mode::kFile;
    controller_options.output.file_path = summary_.host_log;
  }
  controller_ = std::make_unique<HostController>(controller_options);
  if (options_.verify && options_.source != "pattern") {
    Error(std::string("--verify checks the test pattern only: ") +
          (options_.source == "screen" ? "ignored for the screen"
                                       : "applied only if auto runs the pattern"));
  }

  // Event thread.
  controller_->SetEventCallback([this](const HostEvent& event) { OnEvent(event); });
  // Frame thread.
  controller_->SetFrameCallback([this](const HostFrame& frame) { OnFrame(frame); });
  // Frame thread: blocks that are not consistent frames. The first few
  // reasons are shown; all are counted.
  controller_->SetFrameFaultCallback([this](const std::string& reason) {
    constexpr uint64_t kShownFaults = 5;
    if (frame_faults_.fetch_add(1) < kShownFaults) {
      Error("the host sent a block that is not a consistent frame: " + reason);
    }
  });
  // Supervisor thread.
  controller_->SetHostExitCallback([this](const HostExit&) {
    {
      std::lock_guard<std::mutex> lock(channel_mutex_);
      host_died_ = true;
    }
    channel_left_cv_.notify_all();  // a wait for the leave ends with the host
  });

  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);

  const StartResult started = controller_->Start();
  summary_.id = controller_->id();
  summary_.host_pid = started.host_pid;
  if (!started.ok()) {
    summary_.start_error = started.message;
    const bool host_ran = started.error == StartError::kHostExited ||
                          started.error == StartError::kHostReportedFailure ||
                          started.error == StartError::kConnectTimeout;
    Error(started.message + (host_ran && summary_.host_log != "-"
                                 ? " (the host's output is in " + summary_.host_log + ")"
                                 : std::string()));
    return false;
  }
  if (!controller_->CallEngine(static_cast<uint32_t>(ApiTypeEngine::kStartScreenCapture),
                               CaptureParams(options_))) {
    Error("could not ask the host to start the capture: " + controller_->last_call_error());
  }
  // The join's outcome comes as channel events (OnChannelEvent).
  if (!options_.server.empty() &&
      !controller_->CallEngine(static_cast<uint32_t>(ApiTypeEngine::kJoinChannel),
                               JoinParams(options_))) {
    ChannelEnded("could not ask the host to join the room: " + controller_->last_call_error());
  }
  return true;
}

void ShareRun::ChannelEnded(const std::string& cause) {
  // The server's 436: the uid given with --uid is in the room already.
  const std::string reason =
      options_.uid != 0 && cause.find("436") != std::string::npos
          ? cause + " (uid " + std::to_string(options_.uid) + " is taken in room " + options_.channel +
                ": give another --uid, or leave --uid out for a free one)"
          : cause;
  {
    std::lock_guard<std::mutex> lock(channel_mutex_);
    if (summary_.channel.error.empty()) summary_.channel.error = reason;
  }
  if (!channel_failed_.exchange(true)) Error("the channel failed: " + reason);
}

void ShareRun::OnChannelEvent(const HostEvent& event) {
  nlohmann::json data = nlohmann::json::parse(event.data, nullptr, false);
  if (!data.is_object()) return;
  if (event.name == rtc::kEventError) {
    // A join the engine refuses (no transport for a server, say) never
    // reaches a connection state: its error is the end of the channel.
    if (data.value("target", "") == rtc::kTargetEngine &&
        data.value("api", 0u) == static_cast<uint32_t>(ApiTypeEngine::kJoinChannel)) {
      ChannelEnded(data.value("message", std::string("the host refused to join the room")));
      return;
    }
    // The transport's cause comes ahead of its failed or disconnected state.
    if (data.value("target", "") != rtc::kTargetChannel) return;
    std::lock_guard<std::mutex> lock(channel_mutex_);
    channel_error_ = data.value("message", "");
    return;
  }
  if (event.name == rtc::kEventLeaveChannel) {
    {
      std::lock_guard<std::mutex> lock(channel_mutex_);
      channel_left_ = true;
    }
    channel_left_cv_.notify_all();
    return;
  }
  if (event.name == rtc::kEventJoinChannelSuccess) {
    uint32_t uid = 0;
    {
      std::lock_guard<std::mutex> lock(channel_mutex_);
      summary_.channel.joined = true;
      // The uid the share has in the room (chosen there when none was given).
      if (data.contains("uid") && data["uid"].is_number_unsigned()) {
        summary_.channel.uid = data["uid"].get<uint32_t>();
      }
      uid = summary_.channel.uid;
    }
    console_->PrintLine("sharing into room " + options_.channel + " at " + options_.server +
                        "; watch it with:");
    console_->PrintLine("  vexa-watch --server " + options_.server + " --channel " +
                        options_.channel + " --publisher " + std::to_string(uid) +
                        (options_.room_pin.empty() ? "" : " --pin-file FILE") +
                        (options_.token.empty() ? "" : " (with the token in VEXA_TOKEN or --token-file)"));
    if (!options_.web.empty()) {
      console_->PrintLine("  or in a browser: " + BrowserLink(options_.web, options_.channel));
    }
    return;
  }
  if (event.name == "onRelayStateChanged") {
    const std::string reason = data.value("reason", "");
    console_->PrintLine("relay " + data.value("relay", "?") + ": " + data.value("state", "?") +
                        (reason.empty() ? "" : " (" + reason + ")"));
    return;
  }
  if (event.name != "onConnectionStateChanged") return;
  const std::string state = data.value("state", "");
  const std::string reason = data.value("reason", "");
  std::string cause;
  {
    std::lock_guard<std::mutex> lock(channel_mutex_);
    summary_.channel.state = state;
    cause = channel_error_.empty() ? reason : channel_error_;
  }
  console_->PrintLine("channel: " + state + (reason.empty() ? "" : " (" + reason + ")"));
  // A failed join, or a lost server, ends the share: nobody can watch it.
  // Disconnected after our own leave is the orderly end.
  if (state == "failed" || (state == "disconnected" && !leaving_channel_)) ChannelEnded(cause);
}

void ShareRun::OnCaptureEvent(const HostEvent& event) {
  if (event.name == rtc::kEventError) {
    // The engine's reason comes ahead of the echo of the call it refused;
    // capture warnings (a lost display, a fallback) come this way too.
    const nlohmann::json data = nlohmann::json::parse(event.data, nullptr, false);
    if (!data.is_object() || data.value("target", "") != rtc::kTargetEngine ||
        data.value("api", 0u) != static_cast<uint32_t>(ApiTypeEngine::kStartScreenCapture)) {
      return;
    }
    std::lock_guard<std::mutex> lock(started_mutex_);
    capture_error_ = data.value("message", "");
    return;
  }
  if (event.name != rtc::kEventApiCall || !RefusedCaptureStart(event.data)) return;
  std::string reason;
  {
    std::lock_guard<std::mutex> lock(started_mutex_);
    reason = capture_error_.empty() ? std::string("the engine refused it") : capture_error_;
    capture_error_ = reason;
  }
  Error("the capture could not start: " + reason);
  capture_failed_ = true;
}

void ShareRun::OnEvent(const HostEvent& event) {
  events_.fetch_add(1);
  event_log_.Write(event);
  if (!options_.server.empty()) OnChannelEvent(event);
  OnCaptureEvent(event);
  if (event.name != rtc::kEventScreenCaptureStarted) return;
  // What the engine runs: the pattern's frames carry a stamp and can be
  // checked, the screen's cannot.
  nlohmann::json data = nlohmann::json::parse(event.data, nullptr, false);
  if (!data.is_object()) return;
  source_kind_ = data.value("source", "") == "pattern" ? kSourcePattern : kSourceScreen;
  std::lock_guard<std::mutex> lock(started_mutex_);
  started_data_ = std::move(data);
}

void ShareRun::OnFrame(const HostFrame& frame) {
  ++received_;
  if (frame.truncated()) truncated_.fetch_add(1);
  int64_t latency_ns = 0;
  if (!LatencyNs(SteadyNowNs(), frame.header.attribute2, &latency_ns)) latency_ns = INT64_MAX;
  // Only ramp pattern frames carry a stamp to check; the block pattern's
  // frame number is for a viewer after video coding (vexa-watch).
  const bool content_ok = source_kind_.load() != kSourcePattern || options_.pattern != "ramp" ||
                          ContentMatches(frame, options_.verify);
  stats_.OnFrame(frame.block_size, latency_ns, static_cast<uint32_t>(frame.header.attribute1),
                 content_ok);
  if (options_.snapshots) snapshots_.OnFrame(frame, received_);
  if (recorder_) recorder_->OnFrame(frame);
  if (options_.preview) {
    media::I420Picture picture;
    std::string why;
    if (ViewI420(frame, &picture, &why)) {
      preview_.OnPicture(picture);
    } else {
      preview_.CountSkipped();
    }
  }
}

void ShareRun::OnHostLine(const std::string& line) {
  console_->PrintLine(EscapeControlBytes(line));
}

void ShareRun::Loop() {
  // The run ends when the frames asked for have arrived, when the duration
  // is over, on Ctrl-C, when the window is closed, or when the host dies. A
  // frame count that never completes gives up after twice its expected time
  // plus a margin.
  using Clock = std::chrono::steady_clock;
  const auto begin = Clock::now();
  const double expected_s = options_.frames > 0
                                ? (options_.fps > 0 ? double(options_.frames) / options_.fps
                                                    : options_.frames * 0.05)
                                : options_.duration_s;
  const auto deadline =
      begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                  options_.frames > 0 ? 2 * expected_s + 10 : expected_s));
  auto next_figures = begin + kFiguresInterval;
  auto next_plain = begin + kPlainProgressInterval;
  while (!g_interrupted && !host_died_ && !channel_failed_ && !capture_failed_) {
    const auto now = Clock::now();
    if (options_.frames > 0 && stats_.frames() >= static_cast<uint64_t>(options_.frames)) break;
    if (now >= deadline) break;
    if (options_.preview && preview_.closed()) {
      window_closed_ = true;
      break;
    }
    if (now >= next_figures) {
      const std::string line = ProgressLine(stats_.frames(), stats_.TakeInterval());
      if (options_.preview) preview_.SetStatus(line);
      if (options_.progress && (console_->terminal() || now >= next_plain)) {
        console_->ShowProgress(line);
        next_plain = now + kPlainProgressInterval;
      }
      next_figures = now + kFiguresInterval;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

int ShareRun::Finish() {
  if (!options_.server.empty() && !host_died_ && !g_interrupted && !channel_failed_) {
    // Leave the room first: the viewers see the publisher go, and the
    // disconnected state that follows is not a failure.
    leaving_channel_ = true;
    if (!controller_->CallEngine(static_cast<uint32_t>(ApiTypeEngine::kLeaveChannel), "")) {
      Error("could not ask the host to leave the room: " + controller_->last_call_error());
    } else {
      // The leave hangs up with the server; its events must arrive before
      // the host is stopped, or the summary would miss them.
      std::unique_lock<std::mutex> lock(channel_mutex_);
      if (!channel_left_cv_.wait_for(lock, kLeaveLimit, [this] { return channel_left_ || host_died_; })) {
        lock.unlock();
        Error("the host did not confirm leaving the room within " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kLeaveLimit).count()) + " s");
      }
    }
  }
  if (!host_died_ && !g_interrupted) {
    // Stopping the capture first lets the last frames drain; the release
    // call that Stop sends would stop it as well. An interrupt goes straight
    // to Stop: the release, then termination after the stop time-out.
    if (!controller_->CallEngine(static_cast<uint32_t>(ApiTypeEngine::kStopScreenCapture), "")) {
      Error("could not ask the host to stop the capture: " + controller_->last_call_error());
    }
  }
  leaving_channel_ = true;  // Stop releases the engine, which hangs up too
  summary_.host_exit = controller_->Stop();
  // No frame arrives after Stop: the last snapshot can be taken, the
  // recording closed and the figures read as final.
  preview_.Close();
  if (options_.snapshots) snapshots_.Finish();
  if (options_.progress) {
    console_->ShowProgress(ProgressLine(stats_.frames(), stats_.Total()));
    console_->EndProgress();
  }

  {
    std::lock_guard<std::mutex> lock(started_mutex_);
    if (capture_failed_) summary_.start_error = capture_error_;
    if (started_data_.is_object()) {
      summary_.source = started_data_.value("source", "");
      summary_.source_detail = DescribeSource(started_data_);
      summary_.width = started_data_.value("width", summary_.width);
      summary_.height = started_data_.value("height", summary_.height);
    }
  }
  summary_.figures = stats_.Total();
  summary_.sequence_breaks = stats_.sequence_breaks();
  summary_.content_errors = stats_.content_errors();
  summary_.truncated_frames = truncated_.load();
  summary_.events = events_.load();
  summary_.frame_faults = frame_faults_.load();
  summary_.snapshots = snapshots_.records();
  // Closed before it is counted: a WebM recording's encoder may still be
  // coding a picture.
  std::string error;
  if (recorder_ && !recorder_->Close(&error)) summary_.output_errors.push_back("recording: " + error);
  summary_.recorded_frames = recorder_ ? recorder_->frames_written() : 0;
  summary_.preview_frames_shown = preview_.frames_shown();
  summary_.preview_frames_skipped = preview_.frames_skipped();

  for (const std::string& failure : snapshots_.errors()) {
    summary_.output_errors.push_back("snapshot: " + failure);
  }
  if (!event_log_.Close(&error)) summary_.output_errors.push_back("event log: " + error);

  int status = Outcome();
  // The JSON cannot report its own failure: the table printed after it does.
  if (!options_.json_path.empty() && !WriteSummaryJson(summary_, options_.json_path, &error)) {
    summary_.output_errors.push_back("summary: " + error);
  }
  if (status == kExitCompleted && !summary_.output_errors.empty()) status = kExitOutputFailed;
  PrintSummaryTable(summary_, stdout);
  for (const std::string& output_error : summary_.output_errors) Error(output_error);
  return status;
}

int ShareRun::Outcome() {
  // A Ctrl-C typed in a terminal reaches every process of the foreground
  // group, the host included when it shares ours; its end by that signal is
  // part of the interruption, not a crash.
  const HostExit& exit = summary_.host_exit;
  const bool host_took_interrupt =
      g_interrupted && exit.on_its_own && exit.exit_code == 128 + SIGINT;
  if (host_took_interrupt) {
    summary_.outcome = "interrupted";
    Error("the host (pid " + std::to_string(summary_.host_pid) +
          ") received the interrupt too and ended with status " + std::to_string(exit.exit_code));
    return kExitInterrupted;
  }
  if (exit.on_its_own) {
    summary_.outcome = "host died";
    Error("the host (pid " + std::to_string(summary_.host_pid) + ") ended on its own, exit status " +
          std::to_string(exit.exit_code));
    return kExitHostDied;
  }
  if (!exit.stopped_cleanly() && !g_interrupted) {
    // Killed while it was being stopped, or terminated after the stop
    // time-out: the stop request did not end it.
    summary_.outcome = "host did not stop";
    Error("the host (pid " + std::to_string(summary_.host_pid) +
          ") did not end by the stop request: " +
          (exit.forced ? std::string("terminated after the stop time-out")
                       : "exit status " + std::to_string(exit.exit_code)));
    return kExitHostDied;
  }
  if (g_interrupted) {
    summary_.outcome = "interrupted";
    return kExitInterrupted;
  }
  if (summary_.frame_faults > 0) {
    summary_.outcome = "bad frames";
    return kExitBadFrames;
  }
  if (capture_failed_) {
    summary_.outcome = "capture failed";
    return kExitStartFailed;
  }
  if (channel_failed_) {
    summary_.outcome = "channel failed";
    return kExitChannelFailed;
  }
  if (window_closed_) {
    summary_.outcome = "window closed";
    return kExitCompleted;
  }
  if (options_.frames > 0 && summary_.figures.frames < uint64_t(options_.frames)) {
    summary_.outcome = "incomplete";
    return kExitIncomplete;
  }
  summary_.outcome = "completed";
  return kExitCompleted;
}

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

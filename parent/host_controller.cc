// The parent's side of a host process: start, calls, events, frames, stop.
#include "parent/host_controller.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "base/internal/ipc/native_shm_interface.h"
#include "base/internal/ipc/vexa_ipc.h"
#include "base/internal/ipc/vexa_ipc_receiver.h"
#include "base/internal/logging/vexa_system_error.h"
#include "base/internal/process/vexa_process.h"
#include "base/internal/process/vexa_process_launcher.h"
#include "parent/stale_names.h"

namespace talvor {
namespace vexa {
namespace parent {

namespace {

// After the monitor has seen the host end, reaping it takes no longer than
// this; a wait that still times out means its status is lost.
constexpr int kReapTimeoutMs = 2000;

// A name no other controller uses: this process's id, a per-process counter
// and the clock, so that a name left behind by an earlier process with the
// same id is not picked up again. Letters and digits only, so that it is a
// valid segment name everywhere and splits cleanly on a command line.
std::string FreshId() {
  static std::atomic<uint32_t> counter{0};
  const auto ticks = static_cast<uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  return ChannelIdOf(VexaProcess::GetCurrentPid(), counter.fetch_add(1), ticks % 1000000007u);
}

bool IsCallCode(VexaIpcCommand code) {
  switch (code) {
    case kCommandEngineCall:
    case kCommandEngineCallWithBuffer:
    case kCommandChannelCall:
    case kCommandChannelCallWithBuffer:
    case kCommandDeviceCallPrimary:
    case kCommandDeviceCallSecondary:
    case kCommandRawDataCall:
      return true;
    default:
      return false;
  }
}

// Gives a segment name up. Removing a name that is already gone is fine.
void RemoveSegmentName(const std::string& name) {
  std::unique_ptr<native_shm_interface> segment(make_native_shm());
  (void)segment->remove(name);
}

}  // namespace

const char* StartErrorName(StartError error) {
  switch (error) {
    case StartError::kNone: return "none";
    case StartError::kAlreadyStarted: return "already started";
    case StartError::kListenFailed: return "message channel";
    case StartError::kHostNotFound: return "host program not found";
    case StartError::kLaunchFailed: return "host launch";
    case StartError::kHostExited: return "host exited before reporting";
    case StartError::kHostReportedFailure: return "host reported failure";
    case StartError::kConnectTimeout: return "connect time-out";
    case StartError::kReceiverFailed: return "raw-data channel";
  }
  return "unknown";
}

struct HostController::Signals {
  std::mutex mutex;
  std::condition_variable changed;
  uint32_t connect_report = 0;  // 0 until the host reports 1 or 2
  bool process_ended = false;   // the monitor saw the host end
  bool stop_requested = false;
  bool running = false;         // started, and the host not yet found ended
};

// The endpoint's receive loop hands every message of the host here.
class HostController::MessageHandler : public VexaIpcHandler {
 public:
  explicit MessageHandler(HostController* owner) : owner_(owner) {}
  void OnMessageReceived(uint32_t cmd, const char* data, int32_t length) override {
    owner_->OnMessage(cmd, data, length);
  }

 private:
  HostController* const owner_;
};

// The raw-data receive loop hands every frame block here.
// Frames are decoded where they lie in the raw-data slot: the callback reads
// the planes once, with no copy out of the slot first.
class HostController::FrameHandler : public talvor::vexa::VexaIpcBlockHandler {
 public:
  explicit FrameHandler(HostController* owner) : owner_(owner) {}
  void OnBlockReceived(const char* data, int32_t length) override {
    owner_->OnFrameBlock(data, length);
  }

 private:
  HostController* const owner_;
};

HostController::HostController(HostControllerOptions options)
    : options_(std::move(options)),
      message_handler_(std::make_unique<MessageHandler>(this)),
      frame_handler_(std::make_unique<FrameHandler>(this)),
      signals_(std::make_shared<Signals>()) {}

HostController::~HostController() { Stop(); }

bool HostController::running() const {
  std::lock_guard<std::mutex> lock(signals_->mutex);
  return signals_->running;
}

StartResult HostController::Start() {
  if (started_) return {StartError::kAlreadyStarted, "the controller was started before", 0, -1};
  started_ = true;
  // Names that parents which died before launching their host left behind
  // (the creator's pid is part of each name); once per process is enough.
  static std::once_flag swept;
  std::call_once(swept, [] { (void)SweepStaleChannelNames(); });
  id_ = options_.id.empty() ? FreshId() : options_.id;

  ipc_ = std::make_unique<VexaIpc>(message_handler_.get());
  if (!ipc_->Initialize(id_.c_str()) || !ipc_->Listen()) {
    return Fail(StartError::kListenFailed, "could not create the message channel " + id_ +
                                               SystemErrorSuffix(ipc_->last_error()));
  }

  const std::string& path = options_.host_path;
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) {
    return Fail(StartError::kHostNotFound, "host program not found: " + path);
  }

  std::vector<std::string> arguments = options_.host_arguments;
  arguments.push_back("id:" + id_);
  arguments.push_back("pid:" + std::to_string(VexaProcess::GetCurrentPid()));
  arguments.push_back("valueType:" + std::to_string(options_.value_type));
  // The launcher passes path and arguments whole: blanks in them are fine.
  VexaProcessOutput output;
  switch (options_.output.mode) {
    case HostOutput::Mode::kInherit:
      break;
    case HostOutput::Mode::kFile:
      output.mode = VexaProcessOutput::Mode::kFile;
      output.file_path = options_.output.file_path;
      break;
    case HostOutput::Mode::kLines:
      output.mode = VexaProcessOutput::Mode::kPipe;
      break;
  }
  LaunchError launch_error;
  process_ = LaunchProcess(path, arguments, output, &output_pipe_, &launch_error);
  if (!process_) {
    return Fail(StartError::kLaunchFailed,
                launch_error.file.empty()
                    ? "could not start the host program " + path + ": " + launch_error.text()
                    : "could not open the host's output file " + launch_error.file + ": " +
                          launch_error.text());
  }
  host_pid_ = process_->pid();
  if (output_pipe_) output_thread_ = std::thread(&HostController::ReadOutput, this);

  // The monitor thread is detached and may outlive this object: it only
  // touches the shared signals, never the process object it is handed.
  process_->Monitor([signals = signals_](VexaProcess*) {
    std::lock_guard<std::mutex> lock(signals->mutex);
    signals->process_ended = true;
    signals->changed.notify_all();
  });
  event_thread_ = std::thread([this] { ipc_->Run(); });

  uint32_t report = 0;
  bool ended = false;
  {
    std::unique_lock<std::mutex> lock(signals_->mutex);
    signals_->changed.wait_for(lock, std::chrono::milliseconds(options_.connect_timeout_ms), [&] {
      return signals_->connect_report != 0 || signals_->process_ended;
    });
    report = signals_->connect_report;
    ended = signals_->process_ended;
  }
  if (report == kCommandConnectFailure) {
    return Fail(StartError::kHostReportedFailure,
                "the host reported that it could not set up its channels (report 2)");
  }
  if (report != kCommandConnectSuccess) {
    if (ended) {
      int code = -1;
      if (!process_->WaitForExit(kReapTimeoutMs, &code)) code = -1;
      StartResult result = Fail(StartError::kHostExited,
                                "the host exited before reporting, exit status " +
                                    std::to_string(code));
      result.host_exit_code = code;
      return result;
    }
    return Fail(StartError::kConnectTimeout, "no connect report from the host within " +
                                                 std::to_string(options_.connect_timeout_ms) +
                                                 " ms");
  }

  receiver_ = std::make_unique<VexaIpcReceiver>();
  if (!receiver_->InitializeInPlace(RawDataChannelName(id_), frame_handler_.get())) {
    return Fail(StartError::kReceiverFailed, "could not open the raw-data channel " +
                                                 RawDataChannelName(id_) +
                                                 SystemErrorSuffix(receiver_->last_error()));
  }
  receiver_->Run(true);

  {
    std::lock_guard<std::mutex> lock(signals_->mutex);
    signals_->running = true;
  }
  supervisor_thread_ = std::thread(&HostController::Supervise, this);
  return {StartError::kNone, std::string(), host_pid_, -1};
}

StartResult HostController::Fail(StartError error, std::string message) {
  // Terminating also reaps; for a host that was already reaped it only
  // closes the handle.
  if (process_) VexaProcess::DestroyVexaProcess(process_.get(), true);
  FinishOutput();
  CloseChannels();
  ReleaseResources();
  RemoveNames();
  stopped_ = true;
  return {error, std::move(message), host_pid_, -1};
}

bool HostController::Call(VexaIpcCommand code, uint32_t identifier, const std::string& params,
                          const void* buffer, size_t buffer_length) {
  call_error_.clear();
  if (!IsCallCode(code)) {
    call_error_ = "code " + std::to_string(code) + " is not an API call";
    return false;
  }
  std::lock_guard<std::mutex> call_lock(call_mutex_);
  {
    std::lock_guard<std::mutex> lock(signals_->mutex);
    if (!signals_->running || signals_->stop_requested) {
      call_error_ = "the host is not running";
      return false;
    }
  }
  if (!ipc_) {
    call_error_ = "the host is not running";
    return false;
  }
  const bool with_buffer =
      code == kCommandEngineCallWithBuffer || code == kCommandChannelCallWithBuffer;
  VexaApiCallMessage message;
  const int length = EncodeApiCall(identifier, params.c_str(), with_buffer ? buffer : nullptr,
                                   with_buffer ? buffer_length : 0, &message);
  if (!ipc_->Send(code, reinterpret_cast<const char*>(&message), length,
                  std::chrono::milliseconds(options_.call_timeout_ms))) {
    call_error_ = "the host did not take the call within " +
                  std::to_string(options_.call_timeout_ms) +
                  " ms: its inbox stayed full, or the host ended";
    return false;
  }
  return true;
}

HostExit HostController::Stop() {
  if (stopped_) return exit_;
  stopped_ = true;
  if (!supervisor_thread_.joinable()) return exit_;  // never started

  bool host_running = false;
  {
    std::lock_guard<std::mutex> lock(signals_->mutex);
    signals_->stop_requested = true;
    host_running = signals_->running;
    signals_->changed.notify_all();
  }
  if (host_running) {
    // The release call makes the host end its run and exit with 0. On a hung
    // host's full inbox this send gives up after the stop time-out, by which
    // the supervisor terminates the host anyway (its forced path also
    // disconnects the endpoint, which ends the wait at once).
    std::lock_guard<std::mutex> call_lock(call_mutex_);
    VexaApiCallMessage message;
    const int length = EncodeApiCall(kApiIdentifierRelease, "", nullptr, 0, &message);
    // The host may have ended meanwhile, and its endpoint with it.
    if (ipc_) {
      (void)ipc_->Send(kCommandEngineCall, reinterpret_cast<const char*>(&message), length,
                       std::chrono::milliseconds(options_.stop_timeout_ms));
    }
  }
  supervisor_thread_.join();
  ReleaseResources();
  return exit_;
}

void HostController::Supervise() {
  bool stop = false;
  {
    std::unique_lock<std::mutex> lock(signals_->mutex);
    signals_->changed.wait(lock,
                           [&] { return signals_->process_ended || signals_->stop_requested; });
    stop = signals_->stop_requested;
  }

  HostExit exit;
  int code = -1;
  if (stop) {
    if (process_->WaitForExit(options_.stop_timeout_ms, &code)) {
      exit.exit_code = code;
    } else {
      ipc_->Disconnect();
      VexaProcess::DestroyVexaProcess(process_.get(), true);
      exit.forced = true;
    }
  } else {
    exit.on_its_own = true;
    if (process_->WaitForExit(kReapTimeoutMs, &code)) {
      exit.exit_code = code;
    } else {
      VexaProcess::DestroyVexaProcess(process_.get(), true);
    }
  }

  FinishOutput();
  CloseChannels();
  RemoveNames();
  {
    std::lock_guard<std::mutex> lock(signals_->mutex);
    signals_->running = false;
  }
  // Read by Stop after it has joined this thread.
  exit_ = exit;
  if (exit.on_its_own && exit_callback_) exit_callback_(exit);
}

void HostController::ReadOutput() {
  // Once the host is reaped its output ends at once, unless a process it
  // started still holds the pipe: then reading stops after this much more.
  constexpr auto kAfterHostEnd = std::chrono::milliseconds(500);
  constexpr int kReadStepMs = 50;
  std::string pending;
  auto deliver = [this](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (options_.output.line_callback) options_.output.line_callback(line);
  };
  std::vector<char> buffer(16 * 1024);
  bool reaped_seen = false;
  std::chrono::steady_clock::time_point reaped_at{};
  for (;;) {
    size_t got = 0;
    const VexaOutputPipe::ReadResult result =
        output_pipe_->Read(buffer.data(), buffer.size(), &got, kReadStepMs);
    if (result == VexaOutputPipe::ReadResult::kEnd) break;
    if (result == VexaOutputPipe::ReadResult::kData) {
      pending.append(buffer.data(), got);
      size_t begin = 0;
      for (size_t end; (end = pending.find('\n', begin)) != std::string::npos; begin = end + 1) {
        deliver(pending.substr(begin, end - begin));
      }
      pending.erase(0, begin);
      while (pending.size() >= kMaxHostOutputLine) {
        deliver(pending.substr(0, kMaxHostOutputLine));
        pending.erase(0, kMaxHostOutputLine);
      }
    }
    if (host_reaped_.load()) {
      const auto now = std::chrono::steady_clock::now();
      if (!reaped_seen) {
        reaped_seen = true;
        reaped_at = now;
      } else if (now - reaped_at >= kAfterHostEnd) {
        break;
      }
    }
  }
  if (!pending.empty()) deliver(pending);
}

void HostController::FinishOutput() {
  host_reaped_ = true;
  if (output_thread_.joinable()) output_thread_.join();
  output_pipe_.reset();
}

void HostController::CloseChannels() {
  // Disconnecting ends the event loop; releasing the receiver ends and joins
  // the frame loop. After this no event or frame callback runs.
  if (ipc_) ipc_->Disconnect();
  if (event_thread_.joinable()) event_thread_.join();
  if (receiver_) receiver_->Release();
  // The message segment is unmapped now rather than at Stop: on Windows a
  // segment's name lives as long as any process maps it, so a parent that
  // kept it would keep a dead host's name alive. Calls find no endpoint
  // from here on.
  std::lock_guard<std::mutex> call_lock(call_mutex_);
  ipc_.reset();
}

void HostController::ReleaseResources() {
  std::lock_guard<std::mutex> call_lock(call_mutex_);
  receiver_.reset();
  ipc_.reset();
  process_.reset();
}

void HostController::RemoveNames() {
  // The host unlinks what it opened and removes what it created when its run
  // ends in order; a host that was killed or never got that far leaves the
  // raw-data name behind, and a failed start leaves the message name.
  RemoveSegmentName(id_);
  RemoveSegmentName(RawDataChannelName(id_));
}

void HostController::OnMessage(uint32_t cmd, const char* data, int length) {
  if (cmd == kCommandConnectSuccess || cmd == kCommandConnectFailure) {
    std::lock_guard<std::mutex> lock(signals_->mutex);
    if (signals_->connect_report == 0) signals_->connect_report = cmd;
    signals_->changed.notify_all();
    return;
  }
  if (!IsEventCommand(cmd) || !event_callback_) return;

  VexaEventMessage message;
  ReceivedEvent received = DecodeEvent(cmd, data, length, &message);
  HostEvent event;
  event.code = cmd;
  event.name = std::move(received.name);
  event.data = std::move(received.data);
  event.stated_length = length;
  event.buffer = received.buffer;
  event.buffer_size = received.buffer_size;
  event_callback_(event);
}

void HostController::OnFrameBlock(const char* data, int length) {
  // What arrived, not the buffer length the loop hands over: every header
  // field is checked against it.
  const int32_t received = std::min(receiver_->block_size(), length);
  HostFrame frame;
  std::string why;
  if (!DecodeHostFrame(reinterpret_cast<const uint8_t*>(data),
                       static_cast<size_t>(std::max(received, 0)), &frame, &why)) {
    frame_faults_.fetch_add(1);
    if (frame_fault_callback_) frame_fault_callback_(why);
    return;
  }
  if (frame_callback_) frame_callback_(frame);
}

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

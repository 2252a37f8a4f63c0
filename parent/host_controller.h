// HostController: the parent's side of one screen-sharing host process. It
// creates the message channel, launches the host, sends it API calls, hands
// its events and frames to callbacks, and ends it.
#ifndef PARENT_HOST_CONTROLLER_H_
#define PARENT_HOST_CONTROLLER_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/internal/protocol/vexa_ipc_messages.h"
#include "parent/host_frame.h"

namespace talvor {
namespace vexa {

class VexaIpc;
class VexaIpcReceiver;
class VexaOutputPipe;
class VexaProcess;

namespace parent {

// One event of the engine or its channel, decoded from the event message.
struct HostEvent {
  uint32_t code = 0;   // kCommandEngineEvent ... kCommandChannelEventWithBuffer
  std::string name;
  std::string data;
  // The bytes of the event's buffer field that reach the parent (at most
  // kEventBufferBytesDelivered; none for codes 5 and 9). The engine's own
  // count does not travel. Valid only during the callback.
  const uint8_t* buffer = nullptr;
  size_t buffer_size = 0;
  int stated_length = 0;  // the message length as the host sent it
};

enum class StartError {
  kNone,
  kAlreadyStarted,
  kListenFailed,        // the message channel could not be created
  kHostNotFound,        // no program at the host path
  kLaunchFailed,        // the host program could not be started
  kHostExited,          // the host ended before it reported
  kHostReportedFailure, // the host reported 2: it could not set up its channels
  kConnectTimeout,      // no report within the connect time-out
  kReceiverFailed,      // the raw-data channel could not be opened
};

struct StartResult {
  StartError error = StartError::kNone;
  std::string message;  // names the failed step; empty on success
  int32_t host_pid = 0; // the launched host, also when the start failed later
  int host_exit_code = -1;  // for kHostExited, when known

  [[nodiscard]] bool ok() const { return error == StartError::kNone; }
};

// How the host ended.
struct HostExit {
  int exit_code = -1;       // -1 when unknown (e.g. after forced termination)
  bool forced = false;      // it was terminated after the stop time-out
  bool on_its_own = false;  // it ended without being asked to

  // It ended by the stop request, the orderly way, with status 0. A host
  // that was killed while it was being stopped, or that had to be
  // terminated, did not.
  [[nodiscard]] bool stopped_cleanly() const { return !forced && !on_its_own && exit_code == 0; }
};

// Where the host's standard output and standard error go.
struct HostOutput {
  enum class Mode {
    kInherit,  // the parent's own standard output and error
    kFile,     // file_path, created or emptied at the start
    kLines,    // line_callback, one call per line
  };
  // Called on the controller's output thread with each line of the host's
  // output, without its line end ("\n" or "\r\n"). A line longer than
  // kMaxHostOutputLine bytes arrives in pieces of that size.
  using LineCallback = std::function<void(const std::string& line)>;

  Mode mode = Mode::kInherit;
  std::string file_path;
  LineCallback line_callback;
};

inline constexpr size_t kMaxHostOutputLine = 64 * 1024;

struct HostControllerOptions {
  std::string host_path;  // the host program
  // Given to the host ahead of its own options (id, pid, valueType). Path and
  // arguments reach the host whole, blanks and quotes included.
  std::vector<std::string> host_arguments;
  int value_type = 3;     // passed to the host as valueType
  int connect_timeout_ms = 5000;
  int stop_timeout_ms = 3000;
  // How long a call waits for room in the host's inbox before it fails.
  int call_timeout_ms = 5000;
  // Message channel name; empty picks a fresh one. The raw-data channel is
  // this name followed by "rdipc".
  std::string id;
  HostOutput output;
};

// Lifecycle: construct -> set callbacks -> Start -> Call... -> Stop (or
// destroy). One Start per object.
//
// Threads: events are delivered on the controller's event thread, frames on
// its frame thread, the host-exit report on its supervisor thread, host
// output lines on its output thread. Callbacks must not call Stop or destroy
// the controller. Stop joins every thread: no callback runs after Stop has
// returned, and every line the host wrote before it ended has been
// delivered by then.
class HostController {
 public:
  using EventCallback = std::function<void(const HostEvent&)>;
  using FrameCallback = std::function<void(const HostFrame&)>;
  // Called once if the host ends without being asked to (it crashed or was
  // killed); the channels are closed and the names removed by then.
  using HostExitCallback = std::function<void(const HostExit&)>;
  // Called for each block of the raw-data channel that is not a consistent
  // frame (see DecodeHostFrame), with the reason; the block is not handed to
  // the frame callback.
  using FrameFaultCallback = std::function<void(const std::string& reason)>;

  explicit HostController(HostControllerOptions options);
  // Performs Stop.
  ~HostController();

  HostController(const HostController&) = delete;
  HostController& operator=(const HostController&) = delete;

  // Set before Start. The frame callback gets each frame where it lies in the
  // raw-data channel's slot: its planes are valid only during the call, and
  // the host waits with its next frame until the call returns.
  void SetEventCallback(EventCallback callback) { event_callback_ = std::move(callback); }
  void SetFrameCallback(FrameCallback callback) { frame_callback_ = std::move(callback); }
  void SetHostExitCallback(HostExitCallback callback) { exit_callback_ = std::move(callback); }
  void SetFrameFaultCallback(FrameFaultCallback callback) {
    frame_fault_callback_ = std::move(callback);
  }

  // Creates the message channel, launches the host, waits for its connect
  // report and opens the raw-data channel. On failure everything done so far
  // is undone: the host is terminated and reaped, and neither channel name
  // is left behind.
  [[nodiscard]] StartResult Start();

  // Sends one API call (codes 3, 4, 7, 8, 11, 12, 13) with an identifier, a
  // parameter text (cut to 1023 bytes) and, for codes 4 and 8, a buffer (cut
  // to 1020 bytes). Calls are one-way. False, with the reason in
  // last_call_error(), when the controller is not running, the code is not a
  // call, or the host's inbox stayed full for the call time-out (a host that
  // has stopped taking calls; the call is then not sent). Stop from another
  // thread ends the wait too. Not to be called while the controller is being
  // destroyed.
  [[nodiscard]] bool Call(VexaIpcCommand code, uint32_t identifier, const std::string& params,
                          const void* buffer = nullptr, size_t buffer_length = 0);
  [[nodiscard]] bool CallEngine(uint32_t identifier, const std::string& params) {
    return Call(kCommandEngineCall, identifier, params);
  }
  [[nodiscard]] bool CallEngineWithBuffer(uint32_t identifier, const std::string& params,
                                          const void* buffer, size_t buffer_length) {
    return Call(kCommandEngineCallWithBuffer, identifier, params, buffer, buffer_length);
  }
  [[nodiscard]] bool CallChannel(uint32_t identifier, const std::string& params) {
    return Call(kCommandChannelCall, identifier, params);
  }
  [[nodiscard]] bool CallChannelWithBuffer(uint32_t identifier, const std::string& params,
                                           const void* buffer, size_t buffer_length) {
    return Call(kCommandChannelCallWithBuffer, identifier, params, buffer, buffer_length);
  }
  [[nodiscard]] bool CallDevicePrimary(uint32_t identifier, const std::string& params) {
    return Call(kCommandDeviceCallPrimary, identifier, params);
  }
  [[nodiscard]] bool CallDeviceSecondary(uint32_t identifier, const std::string& params) {
    return Call(kCommandDeviceCallSecondary, identifier, params);
  }
  [[nodiscard]] bool CallRawData(uint32_t identifier, const std::string& params) {
    return Call(kCommandRawDataCall, identifier, params);
  }

  // Ends the host the orderly way (engine call kApiIdentifierRelease), waits
  // up to the stop time-out for it to exit, then terminates it. Reaps the
  // host, closes both channels, joins every thread and removes both names.
  // Returns how the host ended; later calls return the same.
  HostExit Stop();

  [[nodiscard]] bool running() const;
  // Why the last failed Call failed; empty after a call that was sent.
  // Read on the thread that calls.
  [[nodiscard]] const std::string& last_call_error() const { return call_error_; }
  // Blocks of the raw-data channel refused as frames so far.
  [[nodiscard]] uint64_t frame_faults() const { return frame_faults_.load(); }
  [[nodiscard]] const std::string& id() const { return id_; }
  [[nodiscard]] int32_t host_pid() const { return host_pid_; }

 private:
  class MessageHandler;
  class FrameHandler;
  struct Signals;

  StartResult Fail(StartError error, std::string message);
  void OnMessage(uint32_t cmd, const char* data, int length);
  void OnFrameBlock(const char* data, int length);
  void ReadOutput();
  // Waits for the output thread, which ends at the end of the host's output
  // or shortly after the host has ended when something else holds the pipe.
  void FinishOutput();
  void Supervise();
  void CloseChannels();
  void RemoveNames();
  void ReleaseResources();

  const HostControllerOptions options_;
  std::string id_;
  int32_t host_pid_ = 0;

  EventCallback event_callback_;
  FrameCallback frame_callback_;
  HostExitCallback exit_callback_;
  FrameFaultCallback frame_fault_callback_;
  std::atomic<uint64_t> frame_faults_{0};
  std::string call_error_;

  std::unique_ptr<MessageHandler> message_handler_;
  std::unique_ptr<FrameHandler> frame_handler_;
  std::unique_ptr<VexaIpc> ipc_;
  std::unique_ptr<VexaIpcReceiver> receiver_;
  std::unique_ptr<VexaProcess> process_;
  std::unique_ptr<VexaOutputPipe> output_pipe_;
  std::thread output_thread_;
  std::atomic<bool> host_reaped_{false};
  std::thread event_thread_;
  std::thread supervisor_thread_;

  // What the controller's threads and the host's monitor tell each other.
  // Shared with the monitor thread, which may outlive the controller.
  std::shared_ptr<Signals> signals_;
  bool started_ = false;
  bool stopped_ = false;
  HostExit exit_;

  // Serialises Call with the release of the endpoint.
  std::mutex call_mutex_;
};

// The reason of a start failure as words, for messages.
[[nodiscard]] const char* StartErrorName(StartError error);

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

#endif  // PARENT_HOST_CONTROLLER_H_

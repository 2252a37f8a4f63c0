// One run of vexa-share: set-up (every output checked before the host is
// started), the loop that receives frames and draws the progress, and the
// outcome (stop, collect, report, exit status).
#ifndef PARENT_VEXA_SHARE_SHARE_RUN_H_
#define PARENT_VEXA_SHARE_SHARE_RUN_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "media/preview_window.h"
#include "parent/host_controller.h"
#include "parent/vexa_share/console.h"
#include "parent/vexa_share/event_log.h"
#include "parent/vexa_share/share_options.h"
#include "parent/vexa_share/share_report.h"
#include "parent/vexa_share/share_stats.h"
#include "parent/vexa_share/snapshot_taker.h"
#include "parent/vexa_share/frame_recorder.h"

namespace talvor {
namespace vexa {
namespace parent {

class ShareRun {
 public:
  ShareRun(const ShareOptions& options, Console* console);

  ShareRun(const ShareRun&) = delete;
  ShareRun& operator=(const ShareRun&) = delete;

  // Runs the whole command and returns its exit status.
  [[nodiscard]] int Execute();

 private:
  // Set-up: opens or creates every output (folder, host log, event log,
  // recording, summary JSON) and the preview window. Nothing is launched
  // yet; on failure the message is printed and the exit status returned.
  [[nodiscard]] bool PrepareOutputs(int* exit_status);
  // Launches the host and starts the capture. False when the host could not
  // be started (the message is printed).
  [[nodiscard]] bool StartHost();
  // Receives until the frames asked for have arrived, the time is over, the
  // person interrupts or closes the window, or the host dies.
  void Loop();
  // Stops the host, closes the outputs, prints the summary and writes the
  // JSON. Returns the exit status.
  [[nodiscard]] int Finish();
  // The exit status and the summary's outcome from how the run ended.
  [[nodiscard]] int Outcome();

  void OnEvent(const HostEvent& event);
  void OnFrame(const HostFrame& frame);
  void OnHostLine(const std::string& line);
  // With --server: the join's outcome, state changes and the cause of a
  // failure, from the event thread.
  void OnChannelEvent(const HostEvent& event);
  // A capture start the engine refused ends the run with the engine's reason.
  void OnCaptureEvent(const HostEvent& event);
  // The channel failed or was lost: the run ends with kExitChannelFailed.
  void ChannelEnded(const std::string& reason);
  void Error(const std::string& message);

  const ShareOptions& options_;
  Console* const console_;
  ShareSummary summary_;

  SnapshotTaker snapshots_;
  EventLog event_log_;
  std::unique_ptr<FrameRecorder> recorder_;  // null without --record
  media::PreviewWindow preview_;
  ShareStats stats_;
  std::unique_ptr<HostController> controller_;

  std::atomic<uint64_t> events_{0};
  std::atomic<uint64_t> truncated_{0};
  std::atomic<bool> host_died_{false};
  std::atomic<uint64_t> frame_faults_{0};
  // What the engine runs, from its started event; unknown until then unless
  // the pattern was asked for.
  enum SourceKind : int { kSourceUnknown, kSourcePattern, kSourceScreen };
  std::atomic<int> source_kind_;
  std::mutex started_mutex_;
  nlohmann::json started_data_;  // guarded by started_mutex_
  uint64_t received_ = 0;  // frame thread only
  bool window_closed_ = false;
  std::atomic<bool> channel_failed_{false};
  // The engine refused the capture (no such window, no display): the run
  // ends, since no frame will come.
  std::atomic<bool> capture_failed_{false};
  std::string capture_error_;  // the last capture error's message; guarded by started_mutex_
  // Set before our own leave (or the stop): the disconnected state that
  // follows is the orderly end.
  std::atomic<bool> leaving_channel_{false};
  std::mutex channel_mutex_;   // guards summary_.channel and channel_error_ while the host runs
  std::string channel_error_;  // the last channel error event's message
  bool channel_left_ = false;  // onLeaveChannel arrived; guarded by channel_mutex_
  std::condition_variable channel_left_cv_;
};

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

#endif  // PARENT_VEXA_SHARE_SHARE_RUN_H_

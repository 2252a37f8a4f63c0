// The host object: wires the engine, the endpoints to the parent and the
// parent monitor together, executes the parent's API calls and forwards the
// engine's events and video frames. Also the event forwarder it installs.
#ifndef RTC_CXX_SRC_INTERNAL_VEXA_RTC_MAIN_H_
#define RTC_CXX_SRC_INTERNAL_VEXA_RTC_MAIN_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/internal/ipc/vexa_ipc.h"
#include "base/internal/ipc/vexa_ipc_sender.h"
#include "base/internal/protocol/vexa_ipc_messages.h"
#include "talvor_rtc_wrapper/vexa_rtc_engine.h"

namespace talvor {
namespace vexa {
class VexaCommandLine;
class VexaProcess;
}  // namespace vexa
}  // namespace talvor

namespace talvor {
namespace vexa {
namespace rtc {

// Packs each engine or channel event into an event message and sends it to
// the parent over the host's endpoint. Called on engine threads; keeps no
// state that changes and builds every message on the calling thread's stack.
class VexaEventHandlerInternal : public VexaEventHandler {
 public:
  // `ipc` is not owned and outlives the forwarder. `is_channel` selects the
  // channel event codes instead of the engine event codes.
  VexaEventHandlerInternal(bool is_channel, VexaIpc* ipc);
  ~VexaEventHandlerInternal() override;

  // A null text is sent as an empty text. A null buffer or a zero length
  // leaves the buffer and length fields zero.
  void OnEvent(const char* event, const char* data, const void* buffer,
               unsigned int length) override;
  void OnEvent(const char* event, const char* data) override;

 private:
  void SendEvent(uint32_t cmd, const char* event, const char* data,
                 const void* buffer, unsigned int length);

  const bool is_channel_;
  VexaIpc* const ipc_;
};

class VexaRtcMain : public VexaIpcHandler, public VexaVideoFrameBufferDelegate {
 public:
  // Builds the engine, reads the options, connects to the parent's message
  // segment named by the "id" option and, once connected, enables the frame
  // path, installs the event forwarders and creates the raw-data channel.
  // The outcome is reported to the parent (connect success or failure), not
  // to the caller.
  VexaRtcMain(int argc, char** argv);
  // Detaches from the parent and destroys every component in the order the
  // frame path needs (see the definition). The entry point never calls it:
  // the process ends with the object alive.
  ~VexaRtcMain() override;

  VexaRtcMain(const VexaRtcMain&) = delete;
  VexaRtcMain& operator=(const VexaRtcMain&) = delete;

  // Watches the parent named by the "pid" option and runs the receive loop on
  // the calling thread until the endpoint is disconnected: by the parent's
  // end, or by the engine release call. Returns at once without a "pid".
  // Before returning it gives up the raw-data channel, so that its name does
  // not outlive the host when the parent never opened it.
  void Run();

  // What the parent monitor does, after the raw-data channel's name is
  // given up, when the parent has ended; set before Run. The entry point
  // ends the process there, on the monitor thread, instead of handing over
  // to the main thread first; the endpoint is detached (ending Run) only if
  // the action returns. Unset: the endpoint is detached and Run returns as above.
  // A host given an action must live until the process ends (the monitor
  // thread then uses it); the entry point never destroys its host.
  void SetParentGoneAction(void (*action)()) { parent_gone_action_ = action; }

  // Executes one API call from the parent. Bytes beyond those received read
  // as zero; the parameter text is always terminated within its field.
  void OnMessageReceived(unsigned int cmd, const char* payload,
                         int length) override;

  // Packs one frame into a frame message and pushes it to the parent. A frame
  // the parent does not make room for within a second is dropped, counted and
  // logged, so the capture thread never waits longer than that per frame.
  void OnVideoFrameReceived(const VexaVideoFrame& frame,
                            const VexaVideoFrameBufferConfig& config) override;

 private:
  void CallApi(unsigned int cmd, VexaApiCallMessage& call);
  // Makes every frame and message send of the host give up and detaches the
  // endpoint: the first step of each way the run ends. Safe from any thread.
  void StopAllSends();
  void ReleaseRawDataSender();
  // Gives up the raw-data channel's name only: for a process about to end.
  void RemoveRawDataName();

  // Every component is owned here. The endpoint and the frame sender are
  // shared only so that the parent monitor's detached thread, which may
  // outlive this object, can hold them weakly: the thread stops the sender
  // and disconnects the endpoint if they still exist and never touches this
  // object (unless a parent-gone action is set).
  std::unique_ptr<VexaRtcEngine> engine_;
  std::unique_ptr<VexaVideoFrameBufferManager> buffer_manager_;
  std::unique_ptr<VexaCommandLine> command_line_;
  std::shared_ptr<VexaIpc> ipc_;
  std::shared_ptr<VexaIpcSender> ipc_sender_;
  std::unique_ptr<VexaProcess> process_;
  std::unique_ptr<VexaEventHandlerInternal> event_handler_;
  std::unique_ptr<VexaEventHandlerInternal> channel_event_handler_;
  void (*parent_gone_action_)() = nullptr;
  // Frames dropped because the parent did not take the previous one in time.
  std::atomic<uint64_t> frames_not_taken_{0};
};

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

#endif  // RTC_CXX_SRC_INTERNAL_VEXA_RTC_MAIN_H_

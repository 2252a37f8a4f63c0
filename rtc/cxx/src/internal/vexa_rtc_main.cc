// The host object and the event forwarder.
//
// Who removes the shared-memory names. On POSIX a named segment outlives its
// processes until its name is unlinked, so each name has one party that
// removes it whichever process ends first and however:
//  - the message segment "<id>" is created by the parent; the host, as the
//    opening side, unlinks the name as soon as it has attached (the IPC layer
//    does that in Connect); the mapping stays valid for both processes;
//  - the raw-data segment "<id>rdipc" is created by the host; the parent's
//    receiver unlinks the name as soon as it has attached, and the host
//    releases its sender when its run ends, which unlinks the name if the
//    parent never opened it (for instance because the parent died first);
//  - if the host dies before either of these steps, the parent removes both
//    names when it finds its host gone or its start failed.
// On Windows the system removes a mapping with its last handle.
#include "rtc/cxx/src/internal/vexa_rtc_main.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "base/internal/command/decimal_int32.h"
#include "base/internal/command/vexa_command_line.h"
#include "base/internal/logging/vexa_logging.h"
#include "base/internal/logging/vexa_system_error.h"
#include "base/internal/process/vexa_process.h"
#include "base/internal/protocol/vexa_frame_message.h"

namespace talvor {
namespace vexa {
namespace rtc {
namespace {

// Room for the payload text when every byte is a control byte written as a
// four-character escape.
constexpr size_t kPayloadTextSize = 4 * kMaxPayloadSize + 1;

// The received payload bytes as a terminated text for the log line: the text
// ends at the first zero byte and never runs beyond the bytes received. A
// control byte (the identifier's low bytes, a line end) is written as \xNN,
// so that the line stays one line and sends nothing to a terminal.
const char* PayloadText(const char* payload, size_t received, char (&text)[kPayloadTextSize]) {
  static const char kDigits[] = "0123456789abcdef";
  size_t out = 0;
  for (size_t i = 0; i < received && payload[i] != '\0'; ++i) {
    const auto byte = static_cast<unsigned char>(payload[i]);
    if (byte < 0x20 || byte == 0x7f) {
      text[out++] = '\\';
      text[out++] = 'x';
      text[out++] = kDigits[byte >> 4];
      text[out++] = kDigits[byte & 0xf];
    } else {
      text[out++] = static_cast<char>(byte);
    }
  }
  text[out] = '\0';
  return text;
}

// How long a frame send waits for the parent to take the previous frame
// before it drops the frame. A parent that is alive but takes no more frames
// (busy, stopping, stuck) then holds the capture thread at most this long per
// frame, so a stop or restart of the capture, which joins that thread, ends
// within about this time too; well below the parent's usual stop time-out.
constexpr std::chrono::milliseconds kFrameSendTimeout{1000};

}  // namespace

VexaEventHandlerInternal::VexaEventHandlerInternal(bool is_channel,
                                                   VexaIpc* ipc)
    : is_channel_(is_channel), ipc_(ipc) {}

VexaEventHandlerInternal::~VexaEventHandlerInternal() = default;

void VexaEventHandlerInternal::OnEvent(const char* event, const char* data,
                                       const void* buffer,
                                       unsigned int length) {
  SendEvent(is_channel_ ? kCommandChannelEventWithBuffer
                        : kCommandEngineEventWithBuffer,
            event, data, buffer, length);
}

void VexaEventHandlerInternal::OnEvent(const char* event, const char* data) {
  SendEvent(is_channel_ ? kCommandChannelEvent : kCommandEngineEvent, event,
            data, nullptr, 0);
}

void VexaEventHandlerInternal::SendEvent(uint32_t cmd, const char* event,
                                         const char* data, const void* buffer,
                                         unsigned int length) {
  // Built on this thread's stack: events arrive on engine threads, often and
  // at once, and need no heap.
  VexaEventMessage message;
  EncodeEventMessage(event, data, buffer, length, &message);
  // An event that cannot be delivered is lost without notice.
  ipc_->Send(cmd, reinterpret_cast<const char*>(&message),
             static_cast<int>(sizeof(message)));
}

VexaRtcMain::VexaRtcMain(int argc, char** argv) {
  engine_ = std::make_unique<VexaRtcEngine>(nullptr, EngineType::kScreenShare, nullptr);
  buffer_manager_ = std::make_unique<VexaVideoFrameBufferManager>();
  command_line_ = std::make_unique<VexaCommandLine>();
  command_line_->Initialize(argc, argv);

  const std::string id = command_line_->GetValue("id");
  const int32_t value_type =
      ParseDecimalInt32(command_line_->GetValue("valueType"));
  if (value_type == 3) {
    UseJsonObject();
  } else if (value_type == 4) {
    UseJsonArray();
  }

  ipc_ = std::make_shared<VexaIpc>(this);
  bool connected = ipc_->Initialize(id.c_str()) && ipc_->Connect();
  if (connected) {
    // The buffer is a temporary: enabling it keeps what it needs.
    const VexaVideoFrameBuffer buffer(VexaVideoFrameType::kI420,
                                      this, 0, 0);
    VexaRtcRawData* const raw_data = engine_->raw_data();
    if (raw_data != nullptr) {
      raw_data->observer_manager.Attach(buffer_manager_.get());
      VexaVideoFrameBufferConfig config;
      std::memset(&config, 0, sizeof(config));
      if (VexaVideoFrameBufferManager* const manager =
              raw_data->observer_manager.buffer_manager()) {
        manager->EnableVideoFrameBuffer(buffer, &config);
      }
    }

    event_handler_ = std::make_unique<VexaEventHandlerInternal>(false, ipc_.get());
    channel_event_handler_ = std::make_unique<VexaEventHandlerInternal>(true, ipc_.get());
    engine_->SetEventHandler(event_handler_.get());
    if (IVexaRtcChannel* const channel = engine_->channel()) {
      channel->SetEventHandler(channel_event_handler_.get());
    }

    ipc_sender_ = std::make_shared<VexaIpcSender>();
    connected = ipc_sender_->Initialize(RawDataChannelName(id));
  }
  // Without a connected endpoint this report reaches nobody.
  ipc_->Send(connected ? kCommandConnectSuccess : kCommandConnectFailure,
             nullptr, 0);
}

VexaRtcMain::~VexaRtcMain() {
  ipc_->Disconnect();
  engine_->SetEventHandler(nullptr);
  if (IVexaRtcChannel* const channel = engine_->channel()) {
    channel->SetEventHandler(nullptr);
  }
  event_handler_.reset();
  channel_event_handler_.reset();
  process_.reset();
  // The engine's capture thread may be inside OnVideoFrameReceived, even
  // blocked in a send that nobody will take. Releasing the sender ends that
  // send and drops later frames; destroying the buffer manager then stops the
  // frame path and waits for a frame in flight, so no frame reaches the
  // sender once it is gone.
  if (ipc_sender_ != nullptr) ipc_sender_->Release();
  buffer_manager_.reset();
  ipc_sender_.reset();
  // A parent monitor that fires from now on finds the endpoint gone.
  ipc_.reset();
  command_line_.reset();
  engine_.reset();
}

void VexaRtcMain::Run() {
  const std::string pid = command_line_->GetValue("pid");
  if (!pid.empty()) {
    process_.reset(VexaProcess::OpenVexaProcess(ParseDecimalInt32(pid)));
    if (process_ != nullptr) {
      if (process_->last_error() != 0) {
        // The monitor then reports the parent's end at once.
        VEXA_LOG_ERROR("talvor::vexa::rtc::VexaRtcMain::Run", "parent {} not opened: {}", pid,
                       SystemErrorText(process_->last_error()));
      }
      // The parent's end stops the frame path and detaches the endpoint,
      // which ends the receive loop. The main thread may be inside an API
      // call that joins the engine's capture thread (stop, restart or
      // release of a capture) while that thread waits in a frame send the
      // gone parent will never take: the sender gives up first, so the join
      // ends. The disconnect likewise ends an event send that waits for a
      // slot. The detached monitor thread holds the sender and the endpoint
      // weakly: it may fire after this object is gone. Only a host that
      // lives to the end of the process sets a parent-gone action, so only
      // then does the thread come back to this object.
      void (*const gone)() = parent_gone_action_;
      VexaRtcMain* const lives_to_the_end = gone != nullptr ? this : nullptr;
      process_->Monitor([weak_sender = std::weak_ptr<VexaIpcSender>(ipc_sender_),
                         weak_ipc = std::weak_ptr<VexaIpc>(ipc_), gone,
                         lives_to_the_end](VexaProcess*) {
        if (gone != nullptr) {
          // The action ends the process on this thread: only the name the
          // host created has to go first. Everything else the end of the
          // process does by itself; detaching the endpoint, stopping the
          // sender or unmapping its 12 MB here would only wake threads that
          // are about to end and delay the exit. Should the action return,
          // the sends stop and the endpoint is detached below as without
          // one.
          lives_to_the_end->RemoveRawDataName();
          gone();
        }
        if (const std::shared_ptr<VexaIpcSender> sender = weak_sender.lock()) {
          sender->StopSending();
        }
        if (const std::shared_ptr<VexaIpc> ipc = weak_ipc.lock()) ipc->Disconnect();
      });
      ipc_->Run();
    }
  }
  ReleaseRawDataSender();
}

void VexaRtcMain::StopAllSends() {
  if (ipc_sender_ != nullptr) ipc_sender_->StopSending();
  ipc_->Disconnect();
}

void VexaRtcMain::RemoveRawDataName() {
  if (ipc_sender_ != nullptr) ipc_sender_->RemoveNameBeforeExit();
}

void VexaRtcMain::ReleaseRawDataSender() {
  // The sender object stays: engine threads may still hand it frames, which
  // a released sender drops.
  if (ipc_sender_ != nullptr) ipc_sender_->Release();
}

void VexaRtcMain::OnMessageReceived(unsigned int cmd, const char* payload,
                                    int length) {
  const size_t received = ReceivedPayloadSize(payload, length);
  char text[kPayloadTextSize];
  VEXA_LOG_INFO("talvor::vexa::rtc::VexaRtcMain::OnMessageReceived",
                "cmd {} payload {} len {}", cmd,
                PayloadText(payload, received, text), length);

  VexaApiCallMessage call;
  DecodeApiCall(payload, length, &call);
  CallApi(cmd, call);
}

void VexaRtcMain::CallApi(unsigned int cmd, VexaApiCallMessage& call) {
  // Calls are one-way: the result and the return value are discarded.
  char result[kApiResultSize];
  std::memset(result, 0, sizeof(result));
  const uint32_t id = call.identifier;
  const auto api = static_cast<ApiTypeEngine>(id);
  switch (cmd) {
    case kCommandEngineCall:
      // The release ends the run: detach first, so that the receive loop
      // stops after this message, and stop the frame sender before the
      // engine joins its capture thread, which may wait in a frame send
      // that a parent no longer taking frames would never end.
      if (id == kApiIdentifierRelease) StopAllSends();
      engine_->CallApi(api, call.params, result);
      break;
    case kCommandEngineCallWithBuffer:
      engine_->CallApi(api, call.params, call.buffer, result);
      break;
    case kCommandChannelCall:
      if (IVexaRtcChannel* const channel = engine_->channel()) {
        channel->CallApi(static_cast<ApiTypeChannel>(id), call.params, result);
      }
      break;
    case kCommandChannelCallWithBuffer:
      if (IVexaRtcChannel* const channel = engine_->channel()) {
        channel->CallApi(static_cast<ApiTypeChannel>(id), call.params,
                         call.buffer, result);
      }
      break;
    case kCommandDeviceCallPrimary:
      if (IVexaRtcDeviceManager* const devices = engine_->device_manager()) {
        devices->CallApi(static_cast<ApiTypeAudioDevice>(id), call.params,
                         result);
      }
      break;
    case kCommandDeviceCallSecondary:
      if (IVexaRtcDeviceManager* const devices = engine_->device_manager()) {
        devices->CallApi(static_cast<ApiTypeVideoDevice>(id), call.params,
                         result);
      }
      break;
    case kCommandRawDataCall:
      if (VexaRtcRawData* const raw_data = engine_->raw_data()) {
        if (VexaDelegate<ApiTypeRawData>* const target =
                raw_data->api_target()) {
          target->CallApi(static_cast<ApiTypeRawData>(id), call.params, result);
        }
      }
      break;
    default:
      break;  // codes of the other direction and unknown codes: logged only
  }
}

void VexaRtcMain::OnVideoFrameReceived(const VexaVideoFrame& frame,
                                       const VexaVideoFrameBufferConfig& config) {
  // Frames that arrive before the sender exists are dropped.
  VexaIpcSender* const sender = ipc_sender_.get();
  if (sender == nullptr) return;

  const VexaVideoFrameHeader header = EncodeVideoFrameHeader(frame, config);

  // Three-plane frames are written straight into the raw-data slot, header
  // and planes as pieces; the others go through an area cut to the slot.
  std::unique_ptr<char[]> area;
  FrameMessagePiece packed[4];
  const size_t count = PackFrameMessage(frame, header, kRawDataSlotSize, &area, packed);
  VexaRawDataChannel::piece pieces[4];
  for (size_t i = 0; i < count; ++i) {
    // No piece exceeds the slot's size, so its length fits the channel's.
    pieces[i] = {packed[i].data, static_cast<int32_t>(packed[i].size)};
  }
  if (sender->Send(pieces, count, kFrameSendTimeout) == VexaIpcSender::SendOutcome::kTimedOut) {
    const uint64_t dropped = frames_not_taken_.fetch_add(1, std::memory_order_relaxed) + 1;
    VEXA_LOG_ERROR("talvor::vexa::rtc::VexaRtcMain::OnVideoFrameReceived",
                   "frame not taken by the parent within {} ms, dropped ({} so far)",
                   kFrameSendTimeout.count(), dropped);
  }
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

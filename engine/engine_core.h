// The working part of VexaRtcEngine: its API call targets, its state, its
// event thread and its screen capture.
#ifndef ENGINE_ENGINE_CORE_H_
#define ENGINE_ENGINE_CORE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "channel_transport.h"
#include "event_dispatcher.h"
#include "screen_capturer.h"
#include "talvor_rtc_wrapper/vexa_rtc_engine.h"

namespace talvor {
namespace vexa {
namespace rtc {

enum class ApiTarget { kEngine, kChannel, kAudioDevice, kVideoDevice, kRawData };

// The buffer of an API call.
struct ApiBuffer {
  enum class Kind {
    kNone,        // a call without buffer
    kWithLength,  // buffer and length given
    kNoLength,    // buffer without length: kBufferCallEchoBytes are read
  };
  Kind kind = Kind::kNone;
  const void* data = nullptr;
  unsigned int length = 0;
};

class EngineCore;

class ChannelTarget : public IVexaRtcChannel {
 public:
  explicit ChannelTarget(EngineCore* core) : core_(core) {}
  int SetEventHandler(VexaEventHandler* handler) override;
  VexaEventHandler* GetEventHandler() override;
  int CallApi(ApiTypeChannel api, const char* params, const void* buffer, unsigned int length,
              char* result) override;
  int CallApi(ApiTypeChannel api, const char* params, char* result) override;
  int CallApi(ApiTypeChannel api, const char* params, void* buffer, char* result) override;

 private:
  EngineCore* core_;  // the owner
};

class DeviceManagerTarget : public IVexaRtcDeviceManager {
 public:
  explicit DeviceManagerTarget(EngineCore* core) : core_(core) {}
  int SetEventHandler(VexaEventHandler* handler) override;
  VexaEventHandler* GetEventHandler() override;
  int CallApi(ApiTypeAudioDevice api, const char* params, const void* buffer, unsigned int length,
              char* result) override;
  int CallApi(ApiTypeAudioDevice api, const char* params, char* result) override;
  int CallApi(ApiTypeAudioDevice api, const char* params, void* buffer, char* result) override;
  int CallApi(ApiTypeVideoDevice api, const char* params, const void* buffer, unsigned int length,
              char* result) override;
  int CallApi(ApiTypeVideoDevice api, const char* params, char* result) override;
  int CallApi(ApiTypeVideoDevice api, const char* params, void* buffer, char* result) override;

 private:
  EngineCore* core_;  // the owner
};

class RawDataTarget : public VexaDelegate<ApiTypeRawData> {
 public:
  explicit RawDataTarget(EngineCore* core) : core_(core) {}
  int SetEventHandler(VexaEventHandler* handler) override;
  VexaEventHandler* GetEventHandler() override;
  int CallApi(ApiTypeRawData api, const char* params, const void* buffer, unsigned int length,
              char* result) override;
  int CallApi(ApiTypeRawData api, const char* params, char* result) override;
  int CallApi(ApiTypeRawData api, const char* params, void* buffer, char* result) override;

 private:
  EngineCore* core_;  // the owner
};

class EngineCore : private ChannelTransportEvents {
 public:
  EngineCore(IVexaRtcEngine* engine, EngineType type, const char* log_path);
  // Stops the capture thread, then the event thread (dropping undelivered
  // events).
  ~EngineCore();
  EngineCore(const EngineCore&) = delete;
  EngineCore& operator=(const EngineCore&) = delete;

  // Executes one API call; see vexa_api_types.h. Writes at most
  // `result_size` bytes of result text when `result` is not null.
  int Call(ApiTarget target, unsigned int api, const char* params, const ApiBuffer& buffer,
           char* result, std::size_t result_size);

  EventDispatcher& events() { return events_; }
  IVexaRtcChannel* channel() { return &channel_; }
  IVexaRtcDeviceManager* device_manager() { return &device_manager_; }
  VexaRtcRawData* raw_data() { return &raw_data_; }
  const char* log_path() const { return log_path_.c_str(); }
  talvor::rtc::IRtcEngine* rtc_engine() const { return rtc_engine_.load(); }
  void set_rtc_engine(talvor::rtc::IRtcEngine* engine) { rtc_engine_.store(engine); }

 private:
  struct Outcome {
    int code = kVexaResultOk;
    std::string text;
  };

  Outcome Execute(ApiTarget target, unsigned int api, const char* params);
  Outcome Release();
  Outcome JoinChannel(const char* params);
  Outcome LeaveChannel();
  Outcome StartCapture(const char* params);
  Outcome StopCapture();
  Outcome RaiseEvent(ApiTarget target, const char* params);
  Outcome QueryState(ApiTarget target);

  // `may_wait` allows waiting for room in the event queue; it is false while
  // an engine lock is held, since a handler may call back into the engine.
  // Posts from the capture thread (a delegate calling the API) never wait
  // either: the event thread may be waiting for that thread.
  void Raise(EventRoute route, const char* name, std::string data, bool may_wait);
  void Post(PendingEvent event, bool may_wait);
  // `message` (may be empty) says more about the reason.
  void PostCaptureStopped(uint64_t frames, const char* reason, const std::string& message = {});
  // The error event of the screen capture (code capture failed, on behalf of
  // the start-capture call), for a source's warning or failure.
  void RaiseCaptureError(const std::string& message, bool may_wait);
  // The capture thread's frames, to the frame buffer and to the channel.
  void OnCapturedFrame(const VexaVideoFrame& frame, bool unchanged);
  // Stops and destroys the channel's transport and any that ended by
  // itself; with channel_control_mutex_ held.
  void StopTransports(std::unique_ptr<ChannelTransport> transport);

  // ChannelTransportEvents, on a transport's thread.
  void RaiseChannelEvent(const char* name, std::string data) override;
  void OnTransportEnded(ChannelTransport* transport) override;

  // A source goes on in a lesser way: an error event and a log line.
  void CaptureWarning(const std::string& message, bool may_wait);
  // A run's source failed: the error and stopped events, on the capture thread.
  void CaptureFailed(const std::string& message, uint64_t frames);

  const EngineType type_;
  const std::string log_path_;
  std::atomic<talvor::rtc::IRtcEngine*> rtc_engine_{nullptr};

  EventDispatcher events_;
  ChannelTarget channel_;
  DeviceManagerTarget device_manager_;
  RawDataTarget raw_data_target_;
  VexaRtcRawData raw_data_;

  // Held across a whole join or leave, so that their events stay in order
  // and a transport is stopped before the next one starts.
  std::mutex channel_control_mutex_;
  std::mutex channel_mutex_;  // guards the four below
  bool in_channel_ = false;
  std::string channel_name_;
  uint32_t uid_ = 0;
  std::unique_ptr<ChannelTransport> transport_;
  // Transports that ended by themselves, destroyed on the next join, leave
  // or release (never on their own thread).
  std::vector<std::unique_ptr<ChannelTransport>> ended_transports_;
  // The transport that receives captured frames; guarded by frame_mutex_,
  // which the capture thread takes for each frame.
  std::mutex frame_mutex_;
  ChannelTransport* frame_transport_ = nullptr;

  // Held across stopping and starting a capture run, so that the events of
  // concurrent calls stay in step with the runs.
  std::mutex capture_control_mutex_;
  ScreenCapturer capturer_;
};

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_ENGINE_CORE_H_

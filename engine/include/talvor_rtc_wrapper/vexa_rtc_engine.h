// The engine library's objects: the engine wrapper VexaRtcEngine, its
// channel, its device manager and its raw-data object, and the interfaces
// through which they take API calls. Identifiers and parameter formats are in
// vexa_api_types.h, the frame path in vexa_video_frame.h.
//
// Virtual operations are declared in a fixed order (their slots, counted from
// 0 with the destructor as slot 0), so that another build of the library with
// the same declarations can take this one's place.
#ifndef ENGINE_INCLUDE_TALVOR_RTC_WRAPPER_VEXA_RTC_ENGINE_H_
#define ENGINE_INCLUDE_TALVOR_RTC_WRAPPER_VEXA_RTC_ENGINE_H_

#include <memory>

#include "talvor_rtc_wrapper/vexa_api_types.h"
#include "talvor_rtc_wrapper/vexa_event_handler.h"
#include "talvor_rtc_wrapper/vexa_json_mode.h"
#include "talvor_rtc_wrapper/vexa_video_frame.h"

namespace talvor {
namespace rtc {

// The underlying RTC engine an engine wrapper may be initialized with. The
// stand-in library has none of its own; it only keeps the pointer.
class IRtcEngine {
 public:
  virtual ~IRtcEngine() = default;
};

}  // namespace rtc

namespace vexa {

// An object that takes API calls with identifiers of type ApiType. Every
// CallApi returns a result code (kVexaResultOk ...) and, when `result` is not
// null, writes a zero-terminated text into it that says what was done, within
// kVexaResultSize bytes. A null `params` counts as the empty text. Calls may
// come from any thread; they raise their events on the engine's event thread.
template <typename ApiType>
class VexaDelegate {
 public:
  virtual ~VexaDelegate() = default;                                        // slot 0
  // Events of this object go to `handler` (not owned; null: dropped). Once
  // this returns the previous handler is not called again; it waits while an
  // event is being delivered, except when called from inside OnEvent.
  virtual int SetEventHandler(VexaEventHandler* handler) = 0;               // slot 1
  virtual VexaEventHandler* GetEventHandler() = 0;                          // slot 2
  virtual int CallApi(ApiType api, const char* params, const void* buffer,  // slot 3
                      unsigned int length, char* result) = 0;
  virtual int CallApi(ApiType api, const char* params, char* result) = 0;   // slot 4
  // `buffer` must hold at least kBufferCallEchoBytes bytes, or be null.
  virtual int CallApi(ApiType api, const char* params, void* buffer,        // slot 5
                      char* result) = 0;
};

namespace rtc {

class IVexaRtcChannel;
class IVexaRtcDeviceManager;
class VexaRtcRawData;

class IVexaRtcEngine {
 public:
  virtual ~IVexaRtcEngine() = default;                                      // slot 0
  virtual int SetEventHandler(VexaEventHandler* handler) = 0;               // slot 1
  virtual VexaEventHandler* GetEventHandler() = 0;                          // slot 2
  virtual int CallApi(ApiTypeEngine api, const char* params, const void* buffer,
                      unsigned int length, char* result) = 0;               // slot 3
  virtual int CallApi(ApiTypeEngine api, const char* params, char* result) = 0;  // slot 4
  virtual int CallApi(ApiTypeEngine api, const char* params, void* buffer,
                      char* result) = 0;                                    // slot 5
  // Keeps the underlying engine (not owned). Returns 0.
  virtual int Initialize(talvor::rtc::IRtcEngine* engine) = 0;              // slot 6
  // As slot 4 with a result area of `result_size` bytes instead of
  // kVexaResultSize; nothing is written when it is 0.
  virtual int CallApiMaxResult(ApiTypeEngine api, const char* params, char* result,
                               unsigned int result_size) = 0;               // slot 7
  // The objects below live as long as the engine.
  virtual IVexaRtcDeviceManager* device_manager() = 0;                      // slot 8
  virtual IVexaRtcChannel* channel() = 0;                                   // slot 9
  virtual VexaRtcRawData* raw_data() = 0;                                   // slot 10
  // The log path given at construction; the empty text when none was given.
  // The stand-in library writes no log.
  virtual const char* log_path() const = 0;                                 // slot 11
  virtual talvor::rtc::IRtcEngine* rtc_engine() const = 0;                  // slot 12
};

// The engine's channel. Its events (and the echoes of its calls) go to its
// own handler.
class IVexaRtcChannel : public VexaDelegate<ApiTypeChannel> {};

// The engine's device manager: one object with two interfaces, the audio
// devices first and the video devices second. Its events go to the engine's
// handler: SetEventHandler returns kVexaResultNotSupported and changes
// nothing, GetEventHandler gives the engine's handler.
class IVexaRtcDeviceManager : public VexaDelegate<ApiTypeAudioDevice>,
                              public VexaDelegate<ApiTypeVideoDevice> {
 public:
  int SetEventHandler(VexaEventHandler* handler) override = 0;
  VexaEventHandler* GetEventHandler() override = 0;
  int CallApi(ApiTypeAudioDevice api, const char* params, const void* buffer, unsigned int length,
              char* result) override = 0;
  int CallApi(ApiTypeAudioDevice api, const char* params, char* result) override = 0;
  int CallApi(ApiTypeAudioDevice api, const char* params, void* buffer, char* result) override = 0;
  int CallApi(ApiTypeVideoDevice api, const char* params, const void* buffer, unsigned int length,
              char* result) override = 0;
  int CallApi(ApiTypeVideoDevice api, const char* params, char* result) override = 0;
  int CallApi(ApiTypeVideoDevice api, const char* params, void* buffer, char* result) override = 0;
};

// The engine's raw-data object: the frame path (observer_manager) and an API
// target whose events go to the engine's handler (as for the device manager).
class VexaRtcRawData {
 public:
  VexaRtcRawData(IVexaRtcEngine* engine, VexaDelegate<ApiTypeRawData>* api_target)
      : engine_(engine), api_target_(api_target) {}
  virtual ~VexaRtcRawData() = default;                                      // slot 0
  VexaRtcRawData(const VexaRtcRawData&) = delete;
  VexaRtcRawData& operator=(const VexaRtcRawData&) = delete;

  virtual VexaVideoFrameObserverManager* video_observer_manager() {         // slot 1
    return &observer_manager;
  }
  virtual IVexaRtcEngine* engine() { return engine_; }                      // slot 2
  virtual VexaDelegate<ApiTypeRawData>* api_target() { return api_target_; }  // slot 3

  // Attach a VexaVideoFrameBufferManager here to receive the engine's frames.
  VexaVideoFrameObserverManager observer_manager;

 private:
  IVexaRtcEngine* engine_;                          // not owned: the owner
  VexaDelegate<ApiTypeRawData>* api_target_;        // not owned
};

class EngineCore;

// The engine wrapper. It runs two threads of its own, both started on
// demand: the event thread, which calls the event handlers, and the capture
// thread, which delivers screen frames to the enabled frame buffer.
//
// Calls that block: kRelease and kStopScreenCapture wait for the capture
// thread to end (including a frame being delivered); kRelease also waits for
// every event raised so far to be delivered; kStartScreenCapture stops a
// running capture first; SetEventHandler waits for an event being delivered;
// an API call waits while many events are still undelivered. From inside a
// delegate or handler call, the waits on the calling thread itself are
// skipped.
//
// The destructor stops both threads (undelivered events are dropped). It must
// not run on either of them.
class VexaRtcEngine : public IVexaRtcEngine, public VexaDelegate<ApiTypeEngine> {
 public:
  // `parent` is another engine this one belongs to (null: none); the
  // stand-in library keeps it and does nothing with it. `log_path` may be
  // null.
  VexaRtcEngine(IVexaRtcEngine* parent, EngineType type, const char* log_path);
  ~VexaRtcEngine() override;
  VexaRtcEngine(const VexaRtcEngine&) = delete;
  VexaRtcEngine& operator=(const VexaRtcEngine&) = delete;

  int SetEventHandler(VexaEventHandler* handler) override;
  VexaEventHandler* GetEventHandler() override;
  int CallApi(ApiTypeEngine api, const char* params, const void* buffer, unsigned int length,
              char* result) override;
  int CallApi(ApiTypeEngine api, const char* params, char* result) override;
  int CallApi(ApiTypeEngine api, const char* params, void* buffer, char* result) override;
  int Initialize(talvor::rtc::IRtcEngine* engine) override;
  int CallApiMaxResult(ApiTypeEngine api, const char* params, char* result,
                       unsigned int result_size) override;
  IVexaRtcDeviceManager* device_manager() override;
  IVexaRtcChannel* channel() override;
  VexaRtcRawData* raw_data() override;
  const char* log_path() const override;
  talvor::rtc::IRtcEngine* rtc_engine() const override;

  IVexaRtcEngine* parent() const { return parent_; }

 private:
  IVexaRtcEngine* parent_;
  std::unique_ptr<EngineCore> core_;
};

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_INCLUDE_TALVOR_RTC_WRAPPER_VEXA_RTC_ENGINE_H_

// VexaRtcEngine and the API targets of its channel, device manager and
// raw-data object: each forwards to the engine's core.
#include "talvor_rtc_wrapper/vexa_rtc_engine.h"

#include "engine_core.h"

namespace talvor {
namespace vexa {
namespace rtc {
namespace {

// Turns each CallApi overload into one EngineCore::Call, made of a target, a numeric id, the
// parameters, a buffer description and a result with its capacity. The overloads of a target
// differ only in how they describe the buffer: with a length, without one, or not given. Handlers
// live in the core's event routes: the engine and the channel each set and read their own, while
// the device manager and the raw-data target read the engine's and refuse to set one.
ApiBuffer WithLength(const void* buffer, unsigned int length) {
  return {ApiBuffer::Kind::kWithLength, buffer, length};
}

// The 0 is no size: the kind is what tells the core that the caller gave a pointer of unstated
// length.
ApiBuffer WithoutLength(const void* buffer) { return {ApiBuffer::Kind::kNoLength, buffer, 0}; }

// The cast drops the enum type, so an id has a meaning only together with the ApiTarget passed
// beside it.
template <typename Api>
unsigned int Id(Api api) {
  return static_cast<unsigned int>(api);
}

}  // namespace

// The core receives this while core_ is still unset, so EngineCore's constructor must not call
// back into methods here that go through core_.
VexaRtcEngine::VexaRtcEngine(IVexaRtcEngine* parent, EngineType type, const char* log_path)
    : parent_(parent), core_(new EngineCore(this, type, log_path)) {}

VexaRtcEngine::~VexaRtcEngine() = default;

int VexaRtcEngine::SetEventHandler(VexaEventHandler* handler) {
  core_->events().SetHandler(EventRoute::kEngine, handler);
  return kVexaResultOk;
}

VexaEventHandler* VexaRtcEngine::GetEventHandler() {
  return core_->events().GetHandler(EventRoute::kEngine);
}

// The signature carries no result size, so the core is told kVexaResultSize: a caller that passes
// a result must provide at least that many bytes. The same holds for the other CallApi overloads
// below.
int VexaRtcEngine::CallApi(ApiTypeEngine api, const char* params, const void* buffer,
                           unsigned int length, char* result) {
  return core_->Call(ApiTarget::kEngine, Id(api), params, WithLength(buffer, length), result,
                     kVexaResultSize);
}

int VexaRtcEngine::CallApi(ApiTypeEngine api, const char* params, char* result) {
  return core_->Call(ApiTarget::kEngine, Id(api), params, ApiBuffer{}, result, kVexaResultSize);
}

// Chosen when a buffer comes without a length; the core then learns only the address, and the
// extent has to follow from the API called.
int VexaRtcEngine::CallApi(ApiTypeEngine api, const char* params, void* buffer, char* result) {
  return core_->Call(ApiTarget::kEngine, Id(api), params, WithoutLength(buffer), result,
                     kVexaResultSize);
}

// Only hands the pointer to the core, replacing what was set before, and reports success whatever
// the pointer is.
int VexaRtcEngine::Initialize(talvor::rtc::IRtcEngine* engine) {
  core_->set_rtc_engine(engine);
  return kVexaResultOk;
}

// The one call whose result capacity comes from the caller, for results that may not fit in
// kVexaResultSize; result_size must not exceed the real size of result.
int VexaRtcEngine::CallApiMaxResult(ApiTypeEngine api, const char* params, char* result,
                                    unsigned int result_size) {
  return core_->Call(ApiTarget::kEngine, Id(api), params, ApiBuffer{}, result, result_size);
}

IVexaRtcDeviceManager* VexaRtcEngine::device_manager() { return core_->device_manager(); }

IVexaRtcChannel* VexaRtcEngine::channel() { return core_->channel(); }

VexaRtcRawData* VexaRtcEngine::raw_data() { return core_->raw_data(); }

const char* VexaRtcEngine::log_path() const { return core_->log_path(); }

talvor::rtc::IRtcEngine* VexaRtcEngine::rtc_engine() const { return core_->rtc_engine(); }

// Channel: events on the channel's own handler.

int ChannelTarget::SetEventHandler(VexaEventHandler* handler) {
  // A separate route from the engine's: setting this handler leaves the one set on VexaRtcEngine
  // in place.
  core_->events().SetHandler(EventRoute::kChannel, handler);
  return kVexaResultOk;
}

VexaEventHandler* ChannelTarget::GetEventHandler() {
  return core_->events().GetHandler(EventRoute::kChannel);
}

int ChannelTarget::CallApi(ApiTypeChannel api, const char* params, const void* buffer,
                           unsigned int length, char* result) {
  return core_->Call(ApiTarget::kChannel, Id(api), params, WithLength(buffer, length), result,
                     kVexaResultSize);
}

int ChannelTarget::CallApi(ApiTypeChannel api, const char* params, char* result) {
  return core_->Call(ApiTarget::kChannel, Id(api), params, ApiBuffer{}, result, kVexaResultSize);
}

int ChannelTarget::CallApi(ApiTypeChannel api, const char* params, void* buffer, char* result) {
  return core_->Call(ApiTarget::kChannel, Id(api), params, WithoutLength(buffer), result,
                     kVexaResultSize);
}

// Device manager: events on the engine's handler.

int DeviceManagerTarget::SetEventHandler(VexaEventHandler* /*handler*/) {
  // Refused rather than forwarded, since storing it on the shared route would replace the engine's
  // own handler.
  return kVexaResultNotSupported;
}

// Returns what VexaRtcEngine::SetEventHandler stored, so it changes whenever the engine's handler
// does.
VexaEventHandler* DeviceManagerTarget::GetEventHandler() {
  return core_->events().GetHandler(EventRoute::kEngine);
}

int DeviceManagerTarget::CallApi(ApiTypeAudioDevice api, const char* params, const void* buffer,
                                 unsigned int length, char* result) {
  return core_->Call(ApiTarget::kAudioDevice, Id(api), params, WithLength(buffer, length), result,
                     kVexaResultSize);
}

int DeviceManagerTarget::CallApi(ApiTypeAudioDevice api, const char* params, char* result) {
  return core_->Call(ApiTarget::kAudioDevice, Id(api), params, ApiBuffer{}, result,
                     kVexaResultSize);
}

int DeviceManagerTarget::CallApi(ApiTypeAudioDevice api, const char* params, void* buffer,
                                 char* result) {
  return core_->Call(ApiTarget::kAudioDevice, Id(api), params, WithoutLength(buffer), result,
                     kVexaResultSize);
}

// The enum type of the first argument picks between the audio and video overloads, and with it the
// core's target; an id cast to the wrong enum would reach the other device kind.
int DeviceManagerTarget::CallApi(ApiTypeVideoDevice api, const char* params, const void* buffer,
                                 unsigned int length, char* result) {
  return core_->Call(ApiTarget::kVideoDevice, Id(api), params, WithLength(buffer, length), result,
                     kVexaResultSize);
}

int DeviceManagerTarget::CallApi(ApiTypeVideoDevice api, const char* params, char* result) {
  return core_->Call(ApiTarget::kVideoDevice, Id(api), params, ApiBuffer{}, result,
                     kVexaResultSize);
}

int DeviceManagerTarget::CallApi(ApiTypeVideoDevice api, const char* params, void* buffer,
                                 char* result) {
  return core_->Call(ApiTarget::kVideoDevice, Id(api), params, WithoutLength(buffer), result,
                     kVexaResultSize);
}

// Raw-data API target: events on the engine's handler.

int RawDataTarget::SetEventHandler(VexaEventHandler* /*handler*/) {
  // As with the device manager, a handler has to be set on the engine itself.
  return kVexaResultNotSupported;
}

VexaEventHandler* RawDataTarget::GetEventHandler() {
  return core_->events().GetHandler(EventRoute::kEngine);
}

int RawDataTarget::CallApi(ApiTypeRawData api, const char* params, const void* buffer,
                           unsigned int length, char* result) {
  return core_->Call(ApiTarget::kRawData, Id(api), params, WithLength(buffer, length), result,
                     kVexaResultSize);
}

int RawDataTarget::CallApi(ApiTypeRawData api, const char* params, char* result) {
  return core_->Call(ApiTarget::kRawData, Id(api), params, ApiBuffer{}, result, kVexaResultSize);
}

int RawDataTarget::CallApi(ApiTypeRawData api, const char* params, void* buffer, char* result) {
  return core_->Call(ApiTarget::kRawData, Id(api), params, WithoutLength(buffer), result,
                     kVexaResultSize);
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

// A call from the parent as the host handles it: an arbitrary command code,
// stated length and payload, decoded by the protocol and handed to the
// stand-in engine's object that the code addresses. No handler is set, so
// the engine's events go nowhere.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "base/internal/protocol/vexa_ipc_messages.h"
#include "talvor_rtc_wrapper/vexa_api_types.h"
#include "talvor_rtc_wrapper/vexa_rtc_engine.h"

namespace {

using talvor::vexa::VexaApiCallMessage;

using talvor::vexa::rtc::VexaRtcEngine;

// One engine for the whole run. It is destroyed at the process's exit,
// before the leak check: its destructor stops a capture and joins the
// engine's threads, so nothing an input started is left running or holding
// memory when the fuzzer ends the process.
VexaRtcEngine* Engine() {
  static const std::unique_ptr<VexaRtcEngine> engine = [] {
    spdlog::set_level(spdlog::level::off);
    return std::make_unique<VexaRtcEngine>(nullptr, EngineType::kScreenShare, nullptr);
  }();
  return engine.get();
}

// Hands a decoded call to the object its code addresses, as the host does;
// codes of the other direction and unknown codes go nowhere.
void Dispatch(uint32_t cmd, VexaApiCallMessage& call) {
  char result[talvor::vexa::kApiResultSize] = {};
  VexaRtcEngine* const engine = Engine();
  const uint32_t id = call.identifier;
  switch (cmd) {
    case talvor::vexa::kCommandEngineCall:
      (void)engine->CallApi(static_cast<ApiTypeEngine>(id), call.params, result);
      break;
    case talvor::vexa::kCommandEngineCallWithBuffer:
      (void)engine->CallApi(static_cast<ApiTypeEngine>(id), call.params, call.buffer, result);
      break;
    case talvor::vexa::kCommandChannelCall:
      (void)engine->channel()->CallApi(static_cast<ApiTypeChannel>(id), call.params, result);
      break;
    case talvor::vexa::kCommandChannelCallWithBuffer:
      (void)engine->channel()->CallApi(static_cast<ApiTypeChannel>(id), call.params, call.buffer,
                                       result);
      break;
    case talvor::vexa::kCommandDeviceCallPrimary:
      (void)engine->device_manager()->CallApi(static_cast<ApiTypeAudioDevice>(id), call.params,
                                              result);
      break;
    case talvor::vexa::kCommandDeviceCallSecondary:
      (void)engine->device_manager()->CallApi(static_cast<ApiTypeVideoDevice>(id), call.params,
                                              result);
      break;
    case talvor::vexa::kCommandRawDataCall:
      (void)engine->raw_data()->api_target()->CallApi(static_cast<ApiTypeRawData>(id),
                                                      call.params, result);
      break;
    default:
      break;
  }
}

// True for a join whose parameters name a media server, in either parameter
// mode: the engine would open connections to whatever address the input
// wrote. Parsed the way the engine parses them.
bool JoinNamesAServer(const VexaApiCallMessage& call) {
  if (call.identifier != static_cast<uint32_t>(ApiTypeEngine::kJoinChannel)) return false;
  const nlohmann::json values = nlohmann::json::parse(call.params, nullptr, false);
  const nlohmann::json* server = nullptr;
  if (values.is_object() && values.contains("server")) server = &values["server"];
  if (values.is_array() && values.size() > 2) server = &values[2];
  return server != nullptr && server->is_string() && !server->get<std::string>().empty();
}

// Calls the fuzzer leaves out. Starting a capture and raising events on
// request make threads and large amounts of memory on purpose; the engine
// bounds both, but they would slow every run down.
bool LeftOut(const VexaApiCallMessage& call) {
  if (call.identifier == static_cast<uint32_t>(ApiTypeEngine::kStartScreenCapture) ||
      call.identifier == static_cast<uint32_t>(ApiTypeEngine::kRaiseEvent)) {
    return true;
  }
  return JoinNamesAServer(call);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint32_t cmd = 0;
  int32_t stated = 0;
  std::memcpy(&cmd, data, 4);
  std::memcpy(&stated, data + 4, 4);
  // The receive loop's buffer: 2048 payload bytes, zero past what arrived.
  std::vector<char> payload(talvor::vexa::kMaxPayloadSize, 0);
  const size_t arrived = std::min(size - 8, payload.size());
  std::memcpy(payload.data(), data + 8, arrived);
  // The call as the host decodes it (a stated length shorter than the
  // identifier leaves part of it zero).
  VexaApiCallMessage call;
  talvor::vexa::DecodeApiCall(payload.data(), stated, &call);
  if (LeftOut(call)) return 0;
  Dispatch(cmd, call);
  return 0;
}

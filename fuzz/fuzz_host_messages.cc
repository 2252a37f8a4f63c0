// The host's handling of one message from its parent: OnMessageReceived with
// an arbitrary command code, stated length and payload, dispatched to the
// stand-in engine. The host is built without a parent (its endpoint stays
// unconnected), so everything it sends back is dropped.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "base/internal/protocol/vexa_ipc_messages.h"
#include "rtc/cxx/src/internal/vexa_rtc_main.h"
#include "talvor_rtc_wrapper/vexa_api_types.h"

namespace {

using talvor::vexa::VexaApiCallMessage;

// One host for the whole run. It is destroyed at the process's exit, before
// the leak check: its destructor releases the engine, which stops a capture
// and joins the engine's threads, so nothing an input started is left
// running or holding memory when the fuzzer ends the process.
talvor::vexa::rtc::VexaRtcMain* Host() {
  static const std::unique_ptr<talvor::vexa::rtc::VexaRtcMain> host = [] {
    spdlog::set_level(spdlog::level::off);
    // A segment name that no process creates: the host stays unconnected.
    static std::string program = "vexa_rtc_host";
    static std::string id = "id:vexafuzznosegment";
    static char* argv[] = {program.data(), id.data(), nullptr};
    return std::make_unique<talvor::vexa::rtc::VexaRtcMain>(2, argv);
  }();
  return host.get();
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

// Calls the fuzzer leaves out, judged on the call as the host decodes it
// (a stated length shorter than the identifier leaves part of it zero).
bool LeftOut(const char* payload, int32_t stated) {
  VexaApiCallMessage call;
  talvor::vexa::DecodeApiCall(payload, stated, &call);
  // Starting a capture and raising events on request make threads and large
  // amounts of memory on purpose; the engine bounds both, but they would
  // slow every run down.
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
  if (LeftOut(payload.data(), stated)) return 0;
  Host()->OnMessageReceived(cmd, payload.data(), stated);
  return 0;
}

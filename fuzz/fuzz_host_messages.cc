// The host's handling of one message from its parent: OnMessageReceived with
// an arbitrary command code, stated length and payload, dispatched to the
// stand-in engine. The host is built without a parent (its endpoint stays
// unconnected), so everything it sends back is dropped.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "base/internal/protocol/vexa_ipc_messages.h"
#include "rtc/cxx/src/internal/vexa_rtc_main.h"

namespace {

talvor::vexa::rtc::VexaRtcMain* Host() {
  static talvor::vexa::rtc::VexaRtcMain* host = [] {
    spdlog::set_level(spdlog::level::off);
    // A segment name that no process creates: the host stays unconnected.
    static std::string program = "vexa_rtc_host";
    static std::string id = "id:vexafuzznosegment";
    static char* argv[] = {program.data(), id.data(), nullptr};
    return new talvor::vexa::rtc::VexaRtcMain(2, argv);
  }();
  return host;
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
  // Starting a capture and raising events on request make threads and large
  // amounts of memory on purpose; the engine bounds both, but they would
  // slow every run down, so these two identifiers are left out.
  uint32_t identifier = 0;
  std::memcpy(&identifier, payload.data(), 4);
  if (identifier == 4 || identifier == 6) return 0;
  Host()->OnMessageReceived(cmd, payload.data(), stated);
  return 0;
}

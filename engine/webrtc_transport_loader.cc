// The engine's side of the WebRTC transport: the transport itself lives in a
// module of its own (webrtc_transport.cc and the media libraries), loaded on
// the first join that names a media server. GStreamer, libcurl and the
// fifty-odd libraries they bring are then not loaded and relocated at every
// host start, nor unmapped at every host exit, by hosts that never join a
// server.
#include <string>
#include <vector>

#include "base/internal/sanitizer/leak_suppressions.h"
#include "channel_transport.h"
#include "module_library.h"
#include "webrtc_transport_module.h"

namespace talvor {
namespace vexa {
namespace rtc {
namespace {

struct LoadedModule {
  VexaMakeWebRtcTransportFunction make = nullptr;
  std::string error;  // why it could not be loaded
};

// Names the one module file to load instead of the usual places: for a
// host run from an installation laid out differently, and for tests. Read
// through TrustedEnvironment, so that it is ignored by a program running
// with raised privileges.
constexpr char kModulePathVariable[] = "VEXA_WEBRTC_TRANSPORT_MODULE";

std::vector<std::string> ModuleCandidates() {
  const std::string chosen = TrustedEnvironment(kModulePathVariable);
  if (!chosen.empty()) return {chosen};
  return {ProgramDirectory() + VEXA_WEBRTC_MODULE_FILE, VEXA_WEBRTC_MODULE_PATH};
}

// Loads the module once: the file VEXA_WEBRTC_TRANSPORT_MODULE names, or
// else first the copy next to the running program, then the one the build
// made. Never unloaded: transports and the media libraries' threads live as
// long as they like.
LoadedModule* Load() {
  auto* loaded = new LoadedModule;
  const std::vector<std::string> candidates = ModuleCandidates();
  std::string reasons;
  for (const std::string& path : candidates) {
    std::string failure;
    void* entry = LoadModuleEntry(path, kWebRtcTransportEntryName, &failure);
    if (entry != nullptr) {
      loaded->make = reinterpret_cast<VexaMakeWebRtcTransportFunction>(entry);
      return loaded;
    }
    if (!reasons.empty()) reasons += "; ";
    reasons += failure;
  }
  loaded->error = "the WebRTC transport module could not be loaded: " + reasons;
  return loaded;
}

}  // namespace

std::unique_ptr<ChannelTransport> MakeWebRtcTransport(const ChannelJoin& join,
                                                      ChannelTransportEvents* events,
                                                      std::string* error) {
  static const LoadedModule* const module = Load();
  if (module->make == nullptr) {
    *error = module->error;
    return nullptr;
  }
  return std::unique_ptr<ChannelTransport>(module->make(&join, events, error));
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

// The engine's side of the WebRTC transport: the transport itself lives in a
// module of its own (webrtc_transport.cc and the media libraries), loaded on
// the first join that names a media server. GStreamer, libcurl and the
// fifty-odd libraries they bring are then not loaded and relocated at every
// host start, nor unmapped at every host exit, by hosts that never join a
// server.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/internal/sanitizer/leak_suppressions.h"
#include "channel_transport.h"
#include "webrtc_transport_module.h"

namespace talvor {
namespace vexa {
namespace rtc {
namespace {

struct LoadedModule {
  VexaMakeWebRtcTransportFunction make = nullptr;
  std::string error;  // why it could not be loaded
};

// The directory of the running program, with a trailing slash; empty when
// unknown.
std::string ProgramDirectory() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return std::string();
  const std::string program(path, static_cast<size_t>(n));
  const size_t slash = program.rfind('/');
  return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

// Names the one module file to load instead of the usual places: for a
// host run from an installation laid out differently, and for tests. Read
// with secure_getenv, so that it is ignored by a program running with
// raised privileges.
constexpr char kModulePathVariable[] = "VEXA_WEBRTC_TRANSPORT_MODULE";

std::vector<std::string> ModuleCandidates() {
  const char* chosen = secure_getenv(kModulePathVariable);
  if (chosen != nullptr && chosen[0] != '\0') return {chosen};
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
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const char* failure = handle == nullptr ? dlerror() : nullptr;
    void* entry = handle != nullptr ? dlsym(handle, kWebRtcTransportEntryName) : nullptr;
    if (handle != nullptr && entry == nullptr) failure = dlerror();
    if (entry != nullptr) {
      loaded->make = reinterpret_cast<VexaMakeWebRtcTransportFunction>(entry);
      return loaded;
    }
    if (!reasons.empty()) reasons += "; ";
    reasons += failure != nullptr ? failure : path + ": not loaded";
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

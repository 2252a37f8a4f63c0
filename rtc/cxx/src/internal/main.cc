// Entry point of the host process: builds the host and runs it until the
// parent is gone or releases the engine.
#include <cstdio>
#include <cstdlib>

#include "base/internal/logging/standard_streams.h"
#include "rtc/cxx/src/internal/vexa_rtc_main.h"

namespace {

// The host is never destroyed: the process ends with it alive and the system
// releases its mappings and handles. Engine threads may still call into it
// while the process exits. Held here so that it stays reachable to the end.
talvor::vexa::rtc::VexaRtcMain* g_host = nullptr;

// Ends with status 0 without running static destructors and library
// finalisers: engine threads may still log or hand over frames, which must
// not meet a half-destroyed logger, and the finalisers' cold code pages were
// about a millisecond of a host's exit after its parent died. Every log line
// is flushed as it is written; fflush covers any other output.
[[noreturn]] void EndHost() {
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  // The parent reads the host's log lines from a pipe, byte for byte.
  talvor::vexa::UseBinaryStandardStreams();
  g_host = new talvor::vexa::rtc::VexaRtcMain(argc, argv);
  // When the parent dies the monitor thread ends the process itself, once
  // the host's names are gone, rather than waking the main thread to do so.
  g_host->SetParentGoneAction(&EndHost);
  g_host->Run();
  EndHost();
}

// The message endpoint VexaIpc: two channels, one per direction, over named
// shared memory.
#ifndef BASE_INTERNAL_IPC_VEXA_IPC_H_
#define BASE_INTERNAL_IPC_VEXA_IPC_H_

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/internal/ipc/vexa_ipc_channels.h"
#include "base/internal/ipc/vexa_ipc_handler.h"

namespace talvor {
namespace vexa {

// One end of a two-way message link over the segment named by the id. The
// creating side calls Listen (writes channel 0, reads channel 1); the opening
// side calls Connect (reads channel 0, writes channel 1).
//
// Names on POSIX systems: once Connect has attached, the opening side unlinks
// the segment's name at once, so that no name is left behind whichever
// process ends first; both mappings stay valid. A later Connect to the same id
// therefore fails at "open". The creating side unlinks the name again at its
// end, which finds it gone and is fine. On Windows the name lives exactly as
// long as some process holds the segment, and the unlink step does nothing.
class VexaIpc {
 public:
  // `handler` is not owned and may be null (messages are then dropped).
  explicit VexaIpc(VexaIpcHandler* handler);
  VexaIpc(const VexaIpc&) = delete;
  VexaIpc& operator=(const VexaIpc&) = delete;
  // Detaches (Disconnect); a creating side also unmaps and gives the name up.
  // Run must have returned.
  virtual ~VexaIpc();

  // Stores the id, which is also the segment name. Always true.
  bool Initialize(const char* id);
  // Creating side: creates and lays out the segment afresh, attaches as
  // writer of channel 0 and reader of channel 1. On failure writes one error
  // line, undoes the steps that succeeded and returns false.
  [[nodiscard]] bool Listen();
  // Opening side: maps the existing segment, attaches as reader of channel 0
  // and writer of channel 1. On failure writes one error line, undoes the
  // steps that succeeded and returns false.
  [[nodiscard]] bool Connect();
  // Detaches from both channels, which ends Run and a Send of this endpoint
  // that waits for a free slot; the segment stays mapped. Safe from any
  // thread, also from inside the handler. A waiting Send holds the endpoint's
  // mutex, so Disconnect first raises the channel's stop flag, which makes
  // that Send give up within a few milliseconds, and then takes the mutex.
  void Disconnect();
  // Receive loop on the calling thread: hands every message to the handler
  // in order and returns when this endpoint's reading is refused (not
  // attached, Disconnect, the channel no longer in use).
  void Run();
  // Sends one message of `cmd` and `length` payload bytes; the first 2048
  // travel and the header keeps `length`. Waits while the next slot is full;
  // drops the message when the endpoint is not attached or is disconnected.
  // Safe from several threads at once.
  void Send(uint32_t cmd, const char* data, int32_t length);
  // The same with a bounded wait: true when the message was stored; false
  // when the endpoint is not attached, is disconnected, or the next slot did
  // not become free within `timeout` (the message is then not sent). The
  // bound covers the wait for a slot, not one for the endpoint's mutex,
  // which another thread's Send may hold for as long as its own wait lasts.
  [[nodiscard]] bool Send(uint32_t cmd, const char* data, int32_t length,
                          std::chrono::milliseconds timeout);
  // The system's error code (errno / GetLastError) of the segment step
  // that made the last Listen or Connect fail; 0 after success or for a failure
  // without a system error (a channel role already taken). The error line
  // carries its text.
  int last_error() const { return last_error_; }

 private:
  int32_t Write(uint32_t cmd, const char* data, int32_t length,
                VexaMessageChannels::clock::time_point deadline);

  std::mutex mutex_;
  int last_error_ = 0;
  std::string id_;
  bool is_listener_ = false;
  VexaMessageChannels channels_;
  VexaIpcHandler* const handler_;
};

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_IPC_VEXA_IPC_H_

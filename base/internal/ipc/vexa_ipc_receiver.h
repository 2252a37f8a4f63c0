// The reading end of the one-way raw-data channel over named shared memory.
#ifndef BASE_INTERNAL_IPC_VEXA_IPC_RECEIVER_H_
#define BASE_INTERNAL_IPC_VEXA_IPC_RECEIVER_H_

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/internal/ipc/vexa_ipc_block_handler.h"
#include "base/internal/ipc/vexa_ipc_channels.h"
#include "base/internal/ipc/vexa_ipc_handler.h"

namespace talvor {
namespace vexa {

// Reading end of the raw-data channel. Each block is handed to the handler
// with command 0 and length 6145000, the size of the loop's buffer: the
// handler finds the block's real size in the block itself. Bytes of the
// buffer past the block read as zero (the loop clears what a longer earlier
// block left there, so blocks of one size cost no clearing).
//
// Names on POSIX systems: once Initialize has attached, the receiver unlinks
// the segment's name at once (see VexaIpc), so a second receiver fails at
// "open"; the mappings stay valid.
class VexaIpcReceiver {
 public:
  VexaIpcReceiver();
  VexaIpcReceiver(const VexaIpcReceiver&) = delete;
  VexaIpcReceiver& operator=(const VexaIpcReceiver&) = delete;
  // Performs Release.
  virtual ~VexaIpcReceiver();

  // Maps the segment `name` and attaches as reader; `handler` is not owned
  // and may be null. On failure writes one error line, undoes the steps that
  // succeeded and returns false.
  [[nodiscard]] bool Initialize(const std::string& name, VexaIpcHandler* handler);
  // The same, but the loop hands each block to `handler` in place, without
  // copying it out of the slot (see VexaIpcBlockHandler).
  [[nodiscard]] bool InitializeInPlace(const std::string& name, VexaIpcBlockHandler* handler);
  // Runs the receive loop on a new thread (`async`) or on the calling thread
  // until Release ends it. Only after a successful Initialize.
  void Run(bool async);
  // Detaches, which ends the loop; joins the loop's thread, waits for a loop
  // running on another caller's thread to leave the segment, and unmaps.
  // Not to be called from inside the handler.
  void Release();
  // The system's error code (errno / GetLastError) of the segment step
  // that made the last Initialize fail; 0 after success or for a failure
  // without a system error (a channel role already taken). The error line
  // carries its text.
  int last_error() const { return last_error_; }

  // The number of bytes of the block being handed to the handler: what
  // actually arrived, as opposed to the buffer length the handler is given.
  // Read it on the loop's thread, from inside the handler.
  [[nodiscard]] int32_t block_size() const { return block_size_; }

 private:
  void ReceiveLoop();
  void ReceiveInPlaceLoop();
  bool Attach(const std::string& name);

  std::mutex mutex_;
  int last_error_ = 0;
  std::string name_;
  bool initialized_ = false;
  VexaIpcHandler* handler_ = nullptr;
  VexaIpcBlockHandler* block_handler_ = nullptr;
  VexaRawDataChannel channel_;
  std::unique_ptr<std::thread> receive_thread_;
  int32_t block_size_ = 0;  // written and read on the loop's thread

  // Whether a receive loop is running, so that Release never unmaps the
  // segment under a loop that runs on a thread Release does not join.
  std::mutex loop_mutex_;
  std::condition_variable loop_ended_;
  bool loop_running_ = false;
};

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_IPC_VEXA_IPC_RECEIVER_H_

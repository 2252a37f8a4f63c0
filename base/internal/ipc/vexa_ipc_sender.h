// The writing end of the one-way raw-data channel over named shared memory.
#ifndef BASE_INTERNAL_IPC_VEXA_IPC_SENDER_H_
#define BASE_INTERNAL_IPC_VEXA_IPC_SENDER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/internal/ipc/vexa_ipc_channels.h"

namespace talvor {
namespace vexa {

// Writing end of the raw-data channel: creates the segment, attaches as
// writer and stores one block per Send, cut to 6145000 bytes.
class VexaIpcSender {
 public:
  VexaIpcSender();
  VexaIpcSender(const VexaIpcSender&) = delete;
  VexaIpcSender& operator=(const VexaIpcSender&) = delete;
  // Performs Release.
  virtual ~VexaIpcSender();

  // Creates the segment `name` (laid out afresh), maps it and attaches as
  // writer. On failure writes one error line, undoes the steps that
  // succeeded and returns false.
  [[nodiscard]] bool Initialize(const std::string& name);
  // Stores one block; waits until the receiver has taken the previous one.
  // Drops the block when not initialised or after Release.
  void Send(const char* data, int32_t length);
  // Stores the pieces, joined in order, as one block: the slot holds the
  // same bytes as after Send of one block made of them back to back, cut to
  // 6145000 bytes, but no such block has to be built first.
  void Send(const VexaRawDataChannel::piece* pieces, size_t count);
  // What a Send with a time-out did with its block.
  enum class SendOutcome {
    kStored,    // in the slot for the receiver
    kTimedOut,  // the receiver did not take the previous block in time
    kDropped,   // not initialised, stopped, released, or the segment broke
  };
  // Stores the pieces as the Send above does, but waits at most `timeout`
  // for the receiver to take the previous block; the block is not stored
  // unless the outcome is kStored. For a sender whose thread must stay
  // responsive while a live receiver stops reading.
  [[nodiscard]] SendOutcome Send(const VexaRawDataChannel::piece* pieces, size_t count,
                                 std::chrono::milliseconds timeout);
  // Makes a Send that waits for the receiver give up within a few
  // milliseconds and every later Send drop its block, until the next
  // Initialize. Takes no lock, so it is safe from any thread at any moment,
  // also while a Send holds the mutex; it does not detach (Release does).
  void StopSending() noexcept;
  // Detaches, unmaps and gives the name up. A Send waiting for the receiver
  // holds the mutex, so Release first raises the channel's stop flag, which
  // makes that Send give up within a few milliseconds.
  void Release();
  // Gives the name up and nothing else, for a process about to end: the
  // mapping and the channel's words stay as they are (the end of the process
  // releases them), no peer is woken and no memory is allocated. Stops a
  // Send only when one holds the mutex. Release may follow.
  void RemoveNameBeforeExit();
  // The system's error code (errno / GetLastError) of the segment step
  // that made the last Initialize fail; 0 after success or for a failure
  // without a system error (a channel role already taken). The error line
  // carries its text.
  int last_error() const { return last_error_; }

 private:
  std::mutex mutex_;
  int last_error_ = 0;
  std::string name_;
  bool initialized_ = false;
  VexaRawDataChannel channel_;
};

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_IPC_VEXA_IPC_SENDER_H_

// The message endpoint VexaIpc (two channels, one per direction) and the
// one-way raw-data channel VexaIpcSender / VexaIpcReceiver, both over named
// shared memory, with the handler interface their receive loops deliver to.
#ifndef BASE_INTERNAL_IPC_VEXA_IPC_H_
#define BASE_INTERNAL_IPC_VEXA_IPC_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/internal/ipc/shm_ipc.h"
#include "base/internal/protocol/vexa_ipc_messages.h"

namespace talvor {
namespace vexa {

// The message segment: two channels of kMessageSlotCount slots of
// kMessageSlotSize bytes (the message layout is in the protocol header).
using VexaMessageChannels = shm_ipc<kMessageSlotCount, kMessageSlotSize>;
// The raw-data segment: one channel with one kRawDataSlotSize-byte slot.
using VexaRawDataChannel = shm_ipc<1, kRawDataSlotSize>;

static_assert(VexaMessageChannels::kSlotBytes == 2088, "message slot layout");
static_assert(VexaMessageChannels::kChannelBytes == 20928, "message channel layout");
static_assert(VexaMessageChannels::segment_bytes(2) == 62800, "message segment size");
static_assert(VexaMessageChannels::channel_start(0) == 16, "message channel 0");
static_assert(VexaMessageChannels::channel_start(1) == 20944, "message channel 1");
static_assert(VexaRawDataChannel::kSlotBytes == 32 + 6145000, "raw-data slot layout");
static_assert(VexaRawDataChannel::kChannelBytes == 6145080, "raw-data channel layout");
static_assert(VexaRawDataChannel::segment_bytes(1) == 12290176, "raw-data segment size");

// Receives what a receive loop takes from its channel, on the loop's thread.
//
// `data` is valid only during the call. `length` is the length the sender
// stated, which may exceed what travelled or be negative: the handler reads at
// most min(max(length, 0), room) bytes from `data`, where room is 2048 for a
// VexaIpc message and 6145000 for a VexaIpcReceiver block. Bytes past what
// actually arrived read as zero, never as bytes of an earlier message.
class VexaIpcHandler {
 public:
  virtual ~VexaIpcHandler() = default;
  virtual void OnMessageReceived(uint32_t cmd, const char* data, int32_t length) = 0;
};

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

// Receives each raw-data block where it lies in the channel's slot, on the
// receive loop's thread: `data` holds the `length` bytes of the block (no
// more) and is valid only during the call; the slot stays held, so the
// sender waits, until the call returns. For consumers that convert, encode
// or sample a block in one pass instead of copying it first.
class VexaIpcBlockHandler {
 public:
  virtual ~VexaIpcBlockHandler() = default;
  virtual void OnBlockReceived(const char* data, int32_t length) = 0;
};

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

#endif  // BASE_INTERNAL_IPC_VEXA_IPC_H_

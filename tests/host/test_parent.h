// The parent's side for the host tests: creates the message segment, records
// what the host sends (messages and frames), launches the real host binary,
// and cleans up the shared-memory names of a host that is gone.
#ifndef TESTS_HOST_TEST_PARENT_H_
#define TESTS_HOST_TEST_PARENT_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/internal/ipc/native_shm_interface.h"
#include "base/internal/ipc/vexa_ipc.h"
#include "base/internal/ipc/vexa_ipc_receiver.h"
#include "base/internal/process/vexa_process.h"
#include "base/internal/protocol/vexa_ipc_messages.h"

namespace talvor {
namespace vexa {
namespace test {

// Upper bound of every wait in these tests: long enough for a sanitizer
// build on a busy machine, short enough that a hang fails the test.
inline constexpr std::chrono::milliseconds kWaitBound{15000};

struct ReceivedMessage {
  uint32_t cmd = 0;
  int length = 0;         // as stated by the sender
  std::string payload;    // the bytes that arrived
};

// An event as decoded from the bytes that arrived.
struct ReceivedEvent {
  uint32_t cmd = 0;
  std::string name;
  std::string data;
  talvor::vexa::VexaEventMessage message;  // the arrived bytes, zero beyond
};

// A frame message as it arrived on the raw-data channel.
struct ReceivedFrame {
  talvor::vexa::VexaVideoFrameHeader header;
  std::string bytes;  // the whole message (header and plane section)
};

// Records every message its endpoint receives, for bounded waits on them.
class MessageRecorder : public talvor::vexa::VexaIpcHandler {
 public:
  void OnMessageReceived(unsigned int cmd, const char* data,
                         int length) override;

  // Waits until a message that satisfies `match` has arrived at an index of
  // `from` or later (also before the call) and returns the first such;
  // nothing on time-out.
  std::optional<ReceivedMessage> WaitFor(
      const std::function<bool(const ReceivedMessage&)>& match,
      size_t from = 0, std::chrono::milliseconds bound = kWaitBound);
  // Waits for an event (codes 5, 6, 9, 10) with this name whose data holds
  // `data_part`.
  std::optional<ReceivedEvent> WaitForEvent(const std::string& name,
                                            const std::string& data_part,
                                            size_t from = 0);
  // The messages recorded so far.
  std::vector<ReceivedMessage> Snapshot();
  size_t Count();

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<ReceivedMessage> messages_;
};

// Records each frame message of a raw-data receiver.
class FrameRecorder : public talvor::vexa::VexaIpcHandler {
 public:
  void OnMessageReceived(unsigned int cmd, const char* data,
                         int length) override;
  std::optional<ReceivedFrame> WaitForFrame(
      std::chrono::milliseconds bound = kWaitBound);

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<ReceivedFrame> frames_;
  size_t taken_ = 0;
};

ReceivedEvent DecodeEvent(const ReceivedMessage& message);

// The creating side of the message segment with a receive loop on a thread of
// its own. The destructor detaches and joins the loop.
class TestParent {
 public:
  explicit TestParent(std::string id);
  ~TestParent();

  TestParent(const TestParent&) = delete;
  TestParent& operator=(const TestParent&) = delete;

  [[nodiscard]] bool Listen();
  // Opens the host's raw-data channel and receives its frames on a thread.
  [[nodiscard]] bool ReceiveFrames();

  void SendCall(uint32_t cmd, uint32_t identifier, const char* params,
                const void* buffer = nullptr, size_t buffer_length = 0);
  void SendRaw(uint32_t cmd, const void* data, int length);

  // Launches the host binary with the given options (each "key:value").
  [[nodiscard]] std::unique_ptr<talvor::vexa::VexaProcess> LaunchHost(
      const std::vector<std::string>& options);

  const std::string& id() const { return id_; }
  MessageRecorder& messages() { return messages_; }
  FrameRecorder& frames() { return frames_; }

 private:
  std::string id_;
  MessageRecorder messages_;
  FrameRecorder frames_;
  talvor::vexa::VexaIpc ipc_;
  std::thread loop_;
  std::unique_ptr<talvor::vexa::VexaIpcReceiver> receiver_;
};

// A view of a channel segment, taken by name before a side unlinks it, for
// waits on the `full` words of its slots: the states "the host's frame slot
// is full" and "every event slot is full", where a send of the host must
// wait. The destructor unmaps the view.
class SlotWatch {
 public:
  explicit SlotWatch(const std::string& name);
  [[nodiscard]] bool opened() const { return segment_->address() != nullptr; }

  // Waits within the bound until the `full` word of each of the first
  // `slots` slots of channel `channel`, laid out as `Channels`, is `full`.
  template <typename Channels>
  [[nodiscard]] bool WaitForSlots(int32_t channel, int32_t slots, bool full,
                                  std::chrono::milliseconds bound = kWaitBound) const {
    const uint64_t start = Channels::channel_start(static_cast<uint64_t>(channel));
    return WaitForWords(start, Channels::kSlotBytes, slots, full ? 1 : 0, bound);
  }

 private:
  bool WaitForWords(uint64_t channel_start, uint64_t slot_bytes, int32_t slots, int64_t value,
                    std::chrono::milliseconds bound) const;

  std::unique_ptr<native_shm_interface> segment_;
};

// The channel indices of the message segment: the parent's calls and the
// host's replies.
inline constexpr int32_t kCallChannel = 0;
inline constexpr int32_t kReplyChannel = 1;

// The host options that name the test's segment and its parent.
std::vector<std::string> HostOptions(const std::string& id, int64_t parent_pid,
                                     int value_type = 0);

// Shared-memory names of the test id still present in the system (empty on
// systems that remove a segment with its last user).
std::vector<std::string> LeftoverSegments(const std::string& id);
// Removes both names of `id`, as a parent does when its host is gone or its
// start failed, and as a test does for leftovers of an earlier crashed run.
void RemoveSegments(const std::string& id);

// Launches the host binary with the given options (each "key:value").
std::unique_ptr<talvor::vexa::VexaProcess> LaunchHostProcess(
    const std::vector<std::string>& options);

// Takes a descriptor of the segment `name` now (before the sides unlink it)
// so that the segment can be truncated later, as a hostile peer would.
// Returns -1 on systems whose segments cannot shrink (Windows).
int HoldSegment(const std::string& name);
// Truncates a held segment to `size` bytes and lets go of it. False on
// failure.
bool ShrinkHeldSegment(int held, int64_t size);

// Makes this process adopt its orphaned descendants, so that it can wait for
// a host whose parent was killed and read its exit code.
[[nodiscard]] bool AdoptOrphans();
// Waits within the bound for the end of a child (also an adopted one) and
// gives its exit code; nothing on time-out.
std::optional<int> WaitForChildExit(int64_t pid,
                                    std::chrono::milliseconds bound = kWaitBound);

}  // namespace test
}  // namespace vexa
}  // namespace talvor

#endif  // TESTS_HOST_TEST_PARENT_H_

// The wake-up extension of a slot-channel segment: where its words lie, and
// how one side of a channel sleeps until the other side wakes it (or polls
// when the other side does not follow the extension).
#ifndef BASE_INTERNAL_IPC_SHM_WAKE_EXTENSION_H_
#define BASE_INTERNAL_IPC_SHM_WAKE_EXTENSION_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/internal/ipc/segment_waker.h"
#include "base/internal/ipc/shm_words.h"

namespace talvor {
namespace vexa {

// The extension lies in the room for one more channel that every segment has
// after its laid-out channels. A creator that uses it writes it afresh when it
// lays the segment out; a creator that does not leaves that room as it is
// (zero in a new segment), and then nobody uses it.
//
// Each attached side that follows the extension sets its `wakes` word: "this
// side wakes its peer". A side waits through the extension only while the
// other side's `wakes` word is set: it counts itself in its side's `waiters`
// word, looks at the slot once more, and sleeps on its side's wake object
// (sequence word / event) with a long safety time-out. A side that frees a
// slot lock (having changed `full` or not) wakes a side whose `waiters` word
// is above zero, and issues no wake system call otherwise. Without the
// other side's `wakes` word a wait polls with 1 ms sleeps, as the published
// protocol does, so a peer that knows nothing of the extension keeps working
// in either role.
struct shm_wake_layout {
  // "VEXAWAKE" in ASCII, little-endian.
  static constexpr int64_t kTagValue = 0x454B415741584556;
  static constexpr int64_t kVersionValue = 1;
  // Header, from the start of the spare room.
  static constexpr uint64_t kTag = 0;
  static constexpr uint64_t kVersion = 8;
  static constexpr uint64_t kChannels = 16;
  static constexpr uint64_t kHeaderBytes = 32;
  // Per channel, from the channel's block at kHeaderBytes + i * kChannelBytes;
  // `side` is segment_waker::kReaderSide (0) or kWriterSide (1).
  static constexpr uint64_t kChannelBytes = 64;
  static constexpr uint64_t wakes(int32_t side) { return 0 + 8 * static_cast<uint64_t>(side); }
  static constexpr uint64_t waiters(int32_t side) { return 16 + 8 * static_cast<uint64_t>(side); }
  static constexpr uint64_t sequence(int32_t side) { return 32 + 8 * static_cast<uint64_t>(side); }
  // Longest sleep of a wait through the extension; a wake normally ends it.
  static constexpr int32_t kSafetyTimeoutMs = 250;

  // Bytes the extension takes in a segment of `count` channels.
  static constexpr uint64_t bytes(int64_t count) {
    return kHeaderBytes + static_cast<uint64_t>(count) * kChannelBytes;
  }
  // True when the extension of `count` channels fits in `room` bytes.
  static constexpr bool fits(int64_t count, uint64_t room) { return count >= 0 && bytes(count) <= room; }
};

// One side's use of a segment's extension and its wake objects, and the
// polling sleep for a peer without it. The object has no lock: lay_out,
// attach, detach and release run under the owner's lock; the waits and
// wakes run on any thread while the view is mapped. The destructor closes the
// wake objects and gives up those this side created.
class shm_wake_extension {
 public:
  using clock = std::chrono::steady_clock;
  // A deadline that never passes.
  static constexpr clock::time_point kNoDeadline = clock::time_point::max();
  static constexpr int32_t kReaderSide = segment_waker::kReaderSide;
  static constexpr int32_t kWriterSide = segment_waker::kWriterSide;

  shm_wake_extension() = default;
  shm_wake_extension(const shm_wake_extension&) = delete;
  shm_wake_extension& operator=(const shm_wake_extension&) = delete;

  // Creator: writes the extension of `count` channels afresh into `room`
  // (which holds shm_wake_layout::bytes(count)) and makes the wake objects,
  // kept until release(). When they cannot be made the room stays zero and
  // nobody uses the extension. Does not attach this side.
  void lay_out(char* room, const std::string& name, int32_t count) {
    std::memset(room, 0, shm_wake_layout::bytes(count));
    if (!waker_.create(name, count)) return;
    words::store(room, shm_wake_layout::kVersion, shm_wake_layout::kVersionValue);
    words::store(room, shm_wake_layout::kChannels, count);
    words::store(room, shm_wake_layout::kTag, shm_wake_layout::kTagValue);
  }

  // Either side: uses the extension in `room` (inside the mapped view, with
  // shm_wake_layout::bytes(count) of it mapped) when its tag, version and
  // channel count are those of a segment of `count` channels and the wake
  // objects open; otherwise stays unattached, and the waits poll.
  void attach(char* room, int64_t count, const std::string& name) {
    if (words::load(room, shm_wake_layout::kTag) != shm_wake_layout::kTagValue ||
        words::load(room, shm_wake_layout::kVersion) != shm_wake_layout::kVersionValue ||
        words::load(room, shm_wake_layout::kChannels) != count) {
      return;
    }
    if (!waker_.open(name, static_cast<int32_t>(count))) return;
    channels_ = static_cast<int32_t>(count);
    room_ = room;
  }
  // Stops using the view's extension (the view is about to be unmapped).
  void detach() {
    room_ = nullptr;
    channels_ = 0;
    waker_.close();
  }
  // Gives up the wake objects this side created.
  void release() { waker_.release(); }

  // True while this side waits and wakes through the extension.
  [[nodiscard]] bool attached() const { return room_ != nullptr; }

  // Sets or clears the `wakes` word of `side` on channel `index`: the side
  // attached to or detached from the channel.
  void set_wakes(int32_t index, int32_t side, bool wakes) {
    if (char* block = channel_block(index)) words::exchange(block, shm_wake_layout::wakes(side), wakes ? 1 : 0);
  }

  // After a slot lock of channel `index` was freed: wakes a side that waits
  // (for this lock or for the slot's `full` word to change); no system call
  // when none waits.
  void wake_waiters(int32_t index) {
    char* block = channel_block(index);
    if (block == nullptr) return;
    for (int32_t side : {kReaderSide, kWriterSide}) {
      if (words::load(block, shm_wake_layout::waiters(side)) > 0) wake_side(index, block, side);
    }
  }

  // Wakes both sides of channel `index` whether or not they wait: for the
  // rare events that end waits (a side detaches, a stop is requested).
  void wake_all(int32_t index) {
    if (char* block = channel_block(index)) {
      wake_side(index, block, kReaderSide);
      wake_side(index, block, kWriterSide);
    }
  }
  // The same on every channel.
  void wake_every_channel() {
    for (int32_t i = 0; i < channels_; ++i) wake_all(i);
  }

  // One wait of `side` on channel `index` while `still_blocked()` holds:
  // counts itself as a waiter, looks once more, sleeps until woken, the
  // safety time-out or the deadline. False, without waiting, when the other
  // side does not wake its peer (then the caller polls).
  template <typename StillBlocked>
  bool wait_for_peer(int32_t index, int32_t side, clock::time_point deadline, StillBlocked still_blocked) {
    char* block = channel_block(index);
    if (block == nullptr || words::load(block, shm_wake_layout::wakes(1 - side)) != 1) return false;
    waker_.end_polling();
    const int64_t seen = words::load(block, shm_wake_layout::sequence(side));
    words::fetch_add(block, shm_wake_layout::waiters(side), 1);
    if (still_blocked()) {
      waker_.wait(index, side, words::word(block, shm_wake_layout::sequence(side)), seen,
                  sleep_limit_ms(deadline));
    }
    words::fetch_add(block, shm_wake_layout::waiters(side), -1);
    return true;
  }

  // The 1 ms sleep of a polling wait.
  void poll_sleep() {
    poll_sleeps_.fetch_add(1, std::memory_order_relaxed);
    waker_.poll_sleep();
  }
  // Number of polling sleeps so far.
  [[nodiscard]] uint64_t poll_sleeps() const { return poll_sleeps_.load(std::memory_order_relaxed); }

 private:
  using words = shm_words;

  // The extension words of channel `index`, or null without the extension.
  char* channel_block(int32_t index) const {
    if (room_ == nullptr || index < 0 || index >= channels_) return nullptr;
    return room_ + shm_wake_layout::bytes(index);
  }

  void wake_side(int32_t index, char* block, int32_t side) {
    words::fetch_add(block, shm_wake_layout::sequence(side), 1);
    waker_.wake(index, side, words::word(block, shm_wake_layout::sequence(side)));
  }

  // The longest sleep of a wait through the extension: the safety time-out,
  // or less so that a wait with a deadline wakes up by it (at least 1 ms).
  static int32_t sleep_limit_ms(clock::time_point deadline) {
    if (deadline == kNoDeadline) return shm_wake_layout::kSafetyTimeoutMs;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
    return static_cast<int32_t>(std::clamp<int64_t>(left, 1, shm_wake_layout::kSafetyTimeoutMs));
  }

  segment_waker waker_;
  // The extension's room in the mapped view and its channel count; null and
  // 0 while unattached. Set by attach, cleared by detach, read by the waits.
  char* room_ = nullptr;
  int32_t channels_ = 0;
  std::atomic<uint64_t> poll_sleeps_{0};
};

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_IPC_SHM_WAKE_EXTENSION_H_

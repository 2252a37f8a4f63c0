// The slot channel: one shared segment laid out as a header and a number of
// one-way channels, each a ring of fixed-size slots guarded by a spin lock
// word that both processes take with atomic exchanges.
#ifndef BASE_INTERNAL_IPC_SHM_IPC_H_
#define BASE_INTERNAL_IPC_SHM_IPC_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "base/internal/ipc/mapping_fault.h"
#include "base/internal/ipc/native_shm_interface.h"
#include "base/internal/ipc/shm_layout.h"
#include "base/internal/ipc/shm_wake_extension.h"
#include "base/internal/ipc/shm_words.h"

// One segment and its channels. The object owns its segment object and holds
// a process-local stop flag; every other piece of state lives in the segment.
//
// Every word of the segment is written by another process too and may hold
// any value, so nothing read from it decides where this process reads or
// writes: a channel is used only when `channel_count` says it is laid out and
// the laid-out channels fit in the mapped view, a slot is found from the
// channel address computed here (never from the shared `slot_offset`), and a
// stored `length` is clamped to 0..SlotSize and to the caller's capacity.
//
// Waits sleep through the wake-up extension when both sides follow it, and
// poll with 1 ms sleeps otherwise (see shm_wake_extension.h); they end when
// the slot reaches the wanted state, the channel stops being in use, the
// caller's own role word is cleared (also
// while another holder keeps the slot lock, so a peer that died holding it
// cannot keep this side waiting once it has detached), request_stop() is
// called on this object, or the deadline of a write that has one passes.
//
// The object has no lock: its owner serialises open_channel, close_channel
// and write; read may run on another thread, and close_channel or
// request_stop from a third thread is how a waiting read or write is ended.
// The destructor unmaps the view; it does not detach from any channel.
template <int32_t SlotCount, int32_t SlotSize>
class shm_ipc {
  static_assert(SlotCount > 0, "a channel needs at least one slot");
  static_assert(SlotSize > 0 && SlotSize % 8 == 0, "slots must keep every word 8-byte aligned");

 public:
  using piece = std::pair<const void*, int32_t>;
  using clock = std::chrono::steady_clock;
  // A deadline that never passes: the wait of a write without a time-out.
  static constexpr clock::time_point kNoDeadline = clock::time_point::max();

  static constexpr uint64_t kSlotBytes = shm_layout::kSlotHeaderBytes + SlotSize;
  static constexpr uint64_t kChannelBytes =
      shm_layout::kChannelHeaderBytes + static_cast<uint64_t>(SlotCount) * kSlotBytes;

  // Size of a segment laid out with `count` channels: room for one channel
  // more than laid out is left at the end, never written.
  static constexpr uint64_t segment_bytes(uint64_t count) {
    return shm_layout::kHeaderBytes + (count + 1) * kChannelBytes;
  }
  static constexpr uint64_t channel_start(uint64_t index) {
    return shm_layout::kHeaderBytes + index * kChannelBytes;
  }
  static constexpr uint64_t slot_start(uint64_t slot) {
    return shm_layout::kChannelHeaderBytes + slot * kSlotBytes;
  }

  // `wakes_peer` false makes an object that follows the published protocol
  // only: it neither writes nor reads the extension and always polls.
  explicit shm_ipc(bool wakes_peer = true)
      : shm_(talvor::vexa::make_native_shm()), wakes_peer_(wakes_peer) {}
  shm_ipc(const shm_ipc&) = delete;
  shm_ipc& operator=(const shm_ipc&) = delete;
  // Closes the wake objects and unmaps the view.
  virtual ~shm_ipc() = default;

  // Creates the segment with `count` channels, lays it out afresh (also when a
  // segment of that name already existed and is in use) and unmaps it again.
  // Fails with -1 when the existing segment is too small for the layout.
  // Every word is written either way; the slots' data bytes are cleared only
  // in a segment that already existed, since a new one is zero throughout
  // (clearing the 6 MB of a raw-data slot would make the system hand out and
  // clear every page of it twice, the bulk of a host's start-up).
  [[nodiscard]] int32_t create(const std::string& name, int32_t count) {
    if (count < 0) return -1;
    const uint64_t size = segment_bytes(static_cast<uint64_t>(count));
    if (size > std::numeric_limits<uint32_t>::max()) return -1;
    int32_t result = shm_->create(name, static_cast<uint32_t>(size));
    if (result != 0) return result;
    result = shm_->open(name);
    if (result != 0) {
      shm_->remove(name);
      return result;
    }
    if (shm_->size() < size) {
      shm_->close();
      shm_->remove(name);
      return -1;
    }
    const bool zero_already = shm_->created_new();
    broken_.store(false);
    broken_reported_.store(false);
    const int32_t laid_out = guarded([&] { return lay_out(name, count, size, zero_already); });
    if (laid_out != 0) {
      shm_->close();
      shm_->remove(name);
      return -1;
    }
    return shm_->close();
  }

  // Maps the existing segment. Fails with -1, mapping nothing, when it cannot
  // hold the header and one channel.
  // Uses the wake-up extension when the segment has it and this object may.
  [[nodiscard]] int32_t open(const std::string& name) {
    const int32_t result = shm_->open(name);
    if (result != 0) return result;
    if (shm_->size() < segment_bytes(0)) {
      shm_->close();
      return -1;
    }
    // A new view: a fault of an earlier one no longer counts.
    broken_.store(false);
    broken_reported_.store(false);
    if (wakes_peer_) {
      if (guarded([&] {
            find_wake_room(name);
            return 0;
          }) != 0) {
        shm_->close();
        return -1;
      }
    }
    return 0;
  }
  int32_t close() {
    wake_.detach();
    return shm_->close();
  }
  // The system's error code of the last failed create or open of the
  // segment (native_shm_interface::last_error); 0 for a failure of the
  // layout itself.
  int last_error() const { return shm_->last_error(); }
  int32_t remove(const std::string& name) {
    wake_.release();
    return shm_->remove(name);
  }

  // True when this object waits and wakes through the segment's extension.
  bool uses_wake_extension() const { return wake_.attached(); }
  // Number of 1 ms sleeps of polling waits so far.
  uint64_t poll_sleeps() const { return wake_.poll_sleeps(); }

  // Attaches as reader or writer; -1 when the role is taken or not a role.
  [[nodiscard]] int32_t open_channel(int32_t index, int32_t role) {
    return guarded([&] { return open_channel_in_view(index, role); });
  }

  // Detaches; -1 with nothing changed when the role is not attached. The last
  // side to leave marks the channel unused, which ends every wait on it.
  int32_t close_channel(int32_t index, int32_t role) {
    return guarded([&] { return close_channel_in_view(index, role); });
  }

  // Takes the next message, waiting for one. Returns the bytes copied (at most
  // SlotSize and at most `capacity`) or -1 when refused or the wait gave up.
  [[nodiscard]] int32_t read(int32_t index, void* buffer, int32_t capacity) {
    return guarded([&] { return read_in_view(index, buffer, capacity); });
  }

  // Takes the next message where it lies: waits for it as read does, then
  // calls `consume(data, length)` with the slot's bytes (length clamped to
  // 0..SlotSize) while holding the slot's lock, and empties the slot when
  // `consume` returns. The bytes are valid only during the call. Returns the
  // message's length or -1 when refused or the wait gave up. When another
  // process shrinks the segment while `consume` reads the bytes, `consume`
  // still runs to its end, reading zeros from the fault on, and the read
  // returns -1 with the object broken.
  template <typename Consume>
  [[nodiscard]] int32_t read_in_place(int32_t index, Consume consume) {
    return guarded([&] { return read_in_place_in_view(index, consume); });
  }

  // Stores one block as one message, waiting for a free slot. Returns the
  // bytes stored (at most SlotSize; a negative length stores none) or -1.
  [[nodiscard]] int32_t write(int32_t index, const void* data, int32_t length) {
    const piece block(data, length);
    return write_pieces(index, &block, 1, kNoDeadline);
  }

  // Joins the pieces, in order, into one message, dropping what does not fit
  // in SlotSize bytes; a piece with a negative length adds nothing.
  [[nodiscard]] int32_t write(int32_t index, std::initializer_list<piece> pieces) {
    return write_pieces(index, pieces.begin(), pieces.size(), kNoDeadline);
  }
  [[nodiscard]] int32_t write(int32_t index, const piece* pieces, size_t count) {
    return write_pieces(index, pieces, count, kNoDeadline);
  }
  // The same, but a wait for a free slot gives up with -1 once `deadline` has
  // passed (the claim is given back, nothing is stored).
  [[nodiscard]] int32_t write(int32_t index, const piece* pieces, size_t count,
                              clock::time_point deadline) {
    return write_pieces(index, pieces, count, deadline);
  }

  // Makes every wait of this object, present and future, give up with -1
  // until clear_stop(). Taken by an owner that must end a wait of its own
  // even while a peer keeps the slot full or its lock held.
  void request_stop() noexcept {
    stop_.store(true);
    // The wake words lie in the view: a view another process shrank is left
    // alone (it reads as zeros, which ends its waits).
    if (!wake_.attached() || broken_.load()) return;
    (void)guarded([&] {
      wake_.wake_every_channel();
      return 0;
    });
  }
  void clear_stop() noexcept { stop_.store(false); }
  // True from request_stop() until clear_stop().
  [[nodiscard]] bool stop_requested() const noexcept { return stop_.load(); }

  // True once an access to the view faulted because another process shrank
  // the segment (Linux). From then on every operation but close and remove
  // fails with -1 without touching the view: the channels are gone.
  [[nodiscard]] bool broken() const noexcept { return broken_.load(); }
  // True for the first caller after the view broke, false for the others: so
  // that an owner reports the fault once.
  [[nodiscard]] bool claim_broken_report() noexcept {
    return broken_.load() && !broken_reported_.exchange(true);
  }

 private:
  using words = talvor::vexa::shm_words;
  using wake_extension = talvor::vexa::shm_wake_extension;

  // The operations themselves, on the view; see their public forms.
  // Writes the header and every channel's words of a view just mapped by
  // create, and the wake-up extension when this object uses it.
  int32_t lay_out(const std::string& name, int32_t count, uint64_t size, bool zero_already) {
    char* base = static_cast<char*>(shm_->address());
    *words::word(base, shm_layout::kTotalSize) = static_cast<int64_t>(size);
    *words::word(base, shm_layout::kChannelCount) = count;
    for (int32_t i = 0; i < count; ++i) {
      char* channel = base + channel_start(static_cast<uint64_t>(i));
      if (zero_already) {
        std::memset(channel, 0, shm_layout::kChannelHeaderBytes);
      } else {
        std::memset(channel, 0, kChannelBytes);
      }
      *words::word(channel, shm_layout::kChannelOffset) = static_cast<int64_t>(channel_start(i));
      for (int32_t k = 0; k < SlotCount; ++k) {
        char* slot = channel + slot_start(k);
        if (zero_already) std::memset(slot, 0, shm_layout::kSlotHeaderBytes);
        *words::word(slot, shm_layout::kSlotOffset) = static_cast<int64_t>(slot_start(k));
      }
    }
    if (wakes_peer_ && wake_room_fits(count)) {
      wake_.lay_out(base + channel_start(static_cast<uint64_t>(count)), name, count);
    }
    return 0;
  }

  int32_t open_channel_in_view(int32_t index, int32_t role) {
    char* channel = find_channel(index);
    if (channel == nullptr) return -1;
    if (words::load(channel, shm_layout::kInUse) != 0 && words::load(channel, shm_layout::kReaderAttached) != 0 &&
        words::load(channel, shm_layout::kWriterAttached) != 0) {
      return -1;
    }
    const uint64_t role_word = role_offset(role);
    if (role_word == 0 || words::load(channel, role_word) != 0) return -1;
    words::exchange(channel, role_word, 1);
    words::exchange(channel, shm_layout::kInUse, 1);
    wake_.set_wakes(index, side_of(role), true);
    return 0;
  }

  int32_t close_channel_in_view(int32_t index, int32_t role) {
    char* channel = find_channel(index);
    if (channel == nullptr) return -1;
    const uint64_t role_word = role_offset(role);
    if (role_word == 0 || words::load(channel, role_word) == 0) return -1;
    wake_.set_wakes(index, side_of(role), false);
    words::exchange(channel, role_word, 0);
    if (words::load(channel, shm_layout::kReaderAttached) == 0 &&
        words::load(channel, shm_layout::kWriterAttached) == 0) {
      words::exchange(channel, shm_layout::kInUse, 0);
    }
    // Sleeping waits of either side (this process's own receive loop among
    // them) look at the words again now.
    wake_.wake_all(index);
    return 0;
  }

  // A slot whose lock this side holds, and its channel; null when none.
  struct held_slot {
    char* channel = nullptr;
    char* slot = nullptr;
  };

  // Claims the next slot to read and waits until it holds a message. Returns
  // the slot with its lock held, or none (the claim given back) when the
  // channel is refused or the wait gave up.
  held_slot claim_full_slot(int32_t index) {
    char* channel = find_channel(index);
    if (channel == nullptr) return {};
    if (words::load(channel, shm_layout::kInUse) != 1 || words::load(channel, shm_layout::kReaderAttached) != 1) {
      return {};
    }
    const int64_t claim = words::fetch_add(channel, shm_layout::kReadSequence, 1);
    char* slot = channel + slot_start(ring_position(claim));
    if (acquire_slot(index, channel, slot, 1) != 0) {
      words::fetch_add(channel, shm_layout::kReadSequence, -1);
      return {};
    }
    return {channel, slot};
  }

  int32_t read_in_view(int32_t index, void* buffer, int32_t capacity) {
    const held_slot claimed = claim_full_slot(index);
    char* const channel = claimed.channel;
    char* const slot = claimed.slot;
    if (slot == nullptr) return -1;
    const int64_t held = stored_length(slot);
    const int64_t n = std::min<int64_t>(held, std::max<int32_t>(capacity, 0));
    if (n > 0) std::memcpy(buffer, slot + shm_layout::kSlotHeaderBytes, static_cast<size_t>(n));
    const int64_t remaining = held - n;
    __atomic_store_n(words::word(slot, shm_layout::kLength), remaining, __ATOMIC_RELAXED);
    if (remaining > 0) {
      // The rest stays in the slot; the next read claims the same slot again.
      words::fetch_add(channel, shm_layout::kReadSequence, -1);
    } else {
      words::store(slot, shm_layout::kFull, 0);
    }
    release_lock(index, slot);
    return static_cast<int32_t>(n);
  }

  template <typename Consume>
  int32_t read_in_place_in_view(int32_t index, Consume& consume) {
    char* const slot = claim_full_slot(index).slot;
    if (slot == nullptr) return -1;
    const int32_t held = static_cast<int32_t>(stored_length(slot));
    // Empties the slot and frees the lock however `consume` is left.
    struct empty_on_exit {
      shm_ipc* self;
      int32_t index;
      char* slot;
      ~empty_on_exit() {
        __atomic_store_n(words::word(slot, shm_layout::kLength), int64_t{0}, __ATOMIC_RELAXED);
        words::store(slot, shm_layout::kFull, 0);
        self->release_lock(index, slot);
      }
    } empty{this, index, slot};
    consume(static_cast<const char*>(slot + shm_layout::kSlotHeaderBytes), held);
    return held;
  }

  // Runs `operation` (returning a status or a byte count) on the view so that
  // a fault from a segment another process shrank marks the object broken and
  // makes the operation fail with -1 instead of ending the process (see
  // mapping_fault.h). The operation still runs to its end, on a view that
  // reads as zeros from the fault on: a channel whose `in_use` word reads 0
  // ends every wait, so it ends soon. An operation of another thread that
  // finishes once the view is broken fails with -1 as well, since what it
  // read may have been zeros.
  template <typename Operation>
  int32_t guarded(Operation&& operation) {
    if (broken_.load()) return -1;
    struct Call {
      Operation* operation;
      int32_t result;
    } call{&operation, -1};
    const bool whole = talvor::vexa::RunGuardedAgainstShrink(
        shm_->address(), shm_->size(), &broken_,
        [](void* context) {
          auto* c = static_cast<Call*>(context);
          c->result = (*c->operation)();
        },
        &call);
    return whole ? call.result : -1;
  }

  static uint64_t role_offset(int32_t role) {
    if (role == shm_role::reader) return shm_layout::kReaderAttached;
    if (role == shm_role::writer) return shm_layout::kWriterAttached;
    return 0;
  }

  // Slot of a claim: the sequence value modulo SlotCount, never negative even
  // when the shared counter holds a negative value.
  static uint64_t ring_position(int64_t claim) {
    const int64_t position = claim % SlotCount;
    return static_cast<uint64_t>(position < 0 ? position + SlotCount : position);
  }

  // The slot's `length` word, read once and clamped to what a slot can hold.
  static int64_t stored_length(char* slot) {
    const int64_t length = __atomic_load_n(words::word(slot, shm_layout::kLength), __ATOMIC_RELAXED);
    return std::clamp<int64_t>(length, 0, SlotSize);
  }

  // The channel `index` of the mapped view, or null when nothing is mapped,
  // the index is not one of the laid-out channels, or the laid-out channels
  // do not fit in the view.
  char* find_channel(int32_t index) const {
    char* base = static_cast<char*>(shm_->address());
    if (base == nullptr || index < 0) return nullptr;
    const uint64_t size = shm_->size();
    if (size < shm_layout::kHeaderBytes) return nullptr;
    const int64_t count = words::load(base, shm_layout::kChannelCount);
    if (index >= count) return nullptr;
    if ((size - shm_layout::kHeaderBytes) / kChannelBytes < static_cast<uint64_t>(count)) {
      return nullptr;
    }
    return base + channel_start(static_cast<uint64_t>(index));
  }

  bool must_give_up(char* channel, uint64_t own_role_word,
                    clock::time_point deadline = kNoDeadline) const {
    return stop_.load() || words::load(channel, shm_layout::kInUse) == 0 ||
           words::load(channel, own_role_word) == 0 ||
           (deadline != kNoDeadline && clock::now() >= deadline);
  }

  // Takes the slot's lock once its `full` word equals `wanted` (1: a message
  // to read, 0: room to write). Returns 0 holding the lock, or -1 without it.
  int32_t acquire_slot(int32_t index, char* channel, char* slot, int64_t wanted,
                       clock::time_point deadline = kNoDeadline) {
    const uint64_t own_role_word =
        wanted == 1 ? shm_layout::kReaderAttached : shm_layout::kWriterAttached;
    const int32_t side = wanted == 1 ? wake_extension::kReaderSide : wake_extension::kWriterSide;
    int tries = 0;
    for (;;) {
      while (words::exchange(slot, shm_layout::kLock, 1) == 1) {
        if (must_give_up(channel, own_role_word, deadline)) return -1;
        // The holder wakes this side when it frees the lock; a holder that
        // does not leaves this to the 1 ms poll.
        const bool slept = wake_.wait_for_peer(index, side, deadline, [&] {
          return words::load(slot, shm_layout::kLock) == 1 && !must_give_up(channel, own_role_word, deadline);
        });
        if (!slept) wake_.poll_sleep();
      }
      if (must_give_up(channel, own_role_word, deadline)) {
        release_lock(index, slot);
        return -1;
      }
      if (words::load(slot, shm_layout::kFull) == wanted) return 0;
      release_lock(index, slot);
      if (wake_.wait_for_peer(index, side, deadline, [&] {
            return words::load(slot, shm_layout::kFull) != wanted && !must_give_up(channel, own_role_word, deadline);
          })) {
        continue;
      }
      // Polling: twenty mismatches in a row are retried at once, the 21st is
      // followed by a 1 ms sleep.
      if (++tries > 20) {
        wake_.poll_sleep();
        tries = 0;
      }
    }
  }

  static int32_t side_of(int32_t role) {
    return role == shm_role::reader ? wake_extension::kReaderSide : wake_extension::kWriterSide;
  }

  // The extension fits in the spare room of a segment of `count` channels.
  static constexpr bool wake_room_fits(int64_t count) {
    return talvor::vexa::shm_wake_layout::fits(count, kChannelBytes);
  }

  // Looks for the extension in a freshly mapped segment: its words inside
  // the view, then (in the extension) its tag, version, channel count and the
  // wake objects.
  void find_wake_room(const std::string& name) {
    char* base = static_cast<char*>(shm_->address());
    const int64_t count = words::load(base, shm_layout::kChannelCount);
    if (count <= 0 || !wake_room_fits(count)) return;
    const uint64_t spare = channel_start(static_cast<uint64_t>(count));
    if (spare + talvor::vexa::shm_wake_layout::bytes(count) > shm_->size()) return;
    wake_.attach(base + spare, count, name);
  }

  // Frees the slot lock, then wakes a side that waits (for this lock or for
  // the slot's `full` word to change); no system call when none waits.
  void release_lock(int32_t index, char* slot) {
    words::exchange(slot, shm_layout::kLock, 0);
    wake_.wake_waiters(index);
  }

  int32_t write_pieces(int32_t index, const piece* pieces, size_t count,
                       clock::time_point deadline) {
    return guarded([&] { return write_pieces_in_view(index, pieces, count, deadline); });
  }

  int32_t write_pieces_in_view(int32_t index, const piece* pieces, size_t count,
                               clock::time_point deadline) {
    char* channel = find_channel(index);
    if (channel == nullptr) return -1;
    if (words::load(channel, shm_layout::kInUse) != 1 || words::load(channel, shm_layout::kWriterAttached) != 1) {
      return -1;
    }
    const int64_t claim = words::fetch_add(channel, shm_layout::kWriteSequence, 1);
    char* slot = channel + slot_start(ring_position(claim));
    if (acquire_slot(index, channel, slot, 0, deadline) != 0) {
      words::fetch_add(channel, shm_layout::kWriteSequence, -1);
      return -1;
    }
    char* data = slot + shm_layout::kSlotHeaderBytes;
    int32_t stored = 0;
    for (size_t i = 0; i < count && stored < SlotSize; ++i) {
      const int32_t m = std::min<int32_t>(std::max<int32_t>(pieces[i].second, 0), SlotSize - stored);
      if (m > 0) std::memcpy(data + stored, pieces[i].first, static_cast<size_t>(m));
      stored += m;
    }
    __atomic_store_n(words::word(slot, shm_layout::kLength), int64_t{stored}, __ATOMIC_RELAXED);
    words::store(slot, shm_layout::kFull, 1);
    release_lock(index, slot);
    return stored;
  }

  std::unique_ptr<native_shm_interface> shm_;
  const bool wakes_peer_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> broken_{false};
  std::atomic<bool> broken_reported_{false};
  // Declared after shm_: its wake objects are closed before the view is
  // unmapped.
  wake_extension wake_;
};

#endif  // BASE_INTERNAL_IPC_SHM_IPC_H_

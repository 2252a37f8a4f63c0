// The slot channel: one shared segment laid out as a header and a number of
// one-way channels, each a ring of fixed-size slots guarded by a spin lock
// word that both processes take with atomic exchanges.
#ifndef BASE_INTERNAL_IPC_SHM_IPC_H_
#define BASE_INTERNAL_IPC_SHM_IPC_H_

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>

#include "base/internal/ipc/native_shm_interface.h"
#include "base/internal/ipc/word_wait.h"

// Role values passed to open_channel and close_channel; any other value is
// refused.
struct shm_role {
  static constexpr int32_t reader = 1;
  static constexpr int32_t writer = 2;
};

// Byte offsets of the words every peer agrees on. All words are 64-bit signed
// little-endian integers on 8-byte boundaries.
struct shm_layout {
  // Segment header, from the start of the segment.
  static constexpr uint64_t kTotalSize = 0;
  static constexpr uint64_t kChannelCount = 8;
  static constexpr uint64_t kHeaderBytes = 16;
  // Channel words, from the start of the channel.
  static constexpr uint64_t kInUse = 0;
  static constexpr uint64_t kReaderAttached = 8;
  static constexpr uint64_t kWriterAttached = 16;
  static constexpr uint64_t kWriteSequence = 24;
  static constexpr uint64_t kReadSequence = 32;
  static constexpr uint64_t kChannelOffset = 40;
  static constexpr uint64_t kChannelHeaderBytes = 48;
  // Slot words, from the start of the slot; the message bytes follow them.
  static constexpr uint64_t kLock = 0;
  static constexpr uint64_t kFull = 8;
  static constexpr uint64_t kLength = 16;
  static constexpr uint64_t kSlotOffset = 24;
  static constexpr uint64_t kSlotHeaderBytes = 32;
};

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
// Waits last at most 1 ms at a time (WaitOnWord on the slot's `full` word,
// which a side that changes `full` or detaches wakes at once; a peer that only
// polls leaves each wait its full millisecond) and end when the slot reaches
// the wanted state,
// the channel stops being in use, the caller's own role word is cleared (also
// while another holder keeps the slot lock, so a peer that died holding it
// cannot keep this side waiting once it has detached), or request_stop() is
// called on this object.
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

  shm_ipc() : shm_(make_native_shm()) {}
  shm_ipc(const shm_ipc&) = delete;
  shm_ipc& operator=(const shm_ipc&) = delete;
  virtual ~shm_ipc() { delete shm_; }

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
    char* base = static_cast<char*>(shm_->address());
    *word(base, shm_layout::kTotalSize) = static_cast<int64_t>(size);
    *word(base, shm_layout::kChannelCount) = count;
    for (int32_t i = 0; i < count; ++i) {
      char* channel = base + channel_start(static_cast<uint64_t>(i));
      if (zero_already) {
        std::memset(channel, 0, shm_layout::kChannelHeaderBytes);
      } else {
        std::memset(channel, 0, kChannelBytes);
      }
      *word(channel, shm_layout::kChannelOffset) = static_cast<int64_t>(channel_start(i));
      for (int32_t k = 0; k < SlotCount; ++k) {
        char* slot = channel + slot_start(k);
        if (zero_already) std::memset(slot, 0, shm_layout::kSlotHeaderBytes);
        *word(slot, shm_layout::kSlotOffset) = static_cast<int64_t>(slot_start(k));
      }
    }
    return shm_->close();
  }

  // Maps the existing segment. Fails with -1, mapping nothing, when it cannot
  // hold the header and one channel.
  [[nodiscard]] int32_t open(const std::string& name) {
    const int32_t result = shm_->open(name);
    if (result != 0) return result;
    if (shm_->size() < segment_bytes(0)) {
      shm_->close();
      return -1;
    }
    return 0;
  }
  int32_t close() { return shm_->close(); }
  // The system's error code of the last failed create or open of the
  // segment (native_shm_interface::last_error); 0 for a failure of the
  // layout itself.
  int last_error() const { return shm_->last_error(); }
  int32_t remove(const std::string& name) { return shm_->remove(name); }

  // Attaches as reader or writer; -1 when the role is taken or not a role.
  [[nodiscard]] int32_t open_channel(int32_t index, int32_t role) {
    char* channel = find_channel(index);
    if (channel == nullptr) return -1;
    if (load(channel, shm_layout::kInUse) != 0 && load(channel, shm_layout::kReaderAttached) != 0 &&
        load(channel, shm_layout::kWriterAttached) != 0) {
      return -1;
    }
    const uint64_t role_word = role_offset(role);
    if (role_word == 0 || load(channel, role_word) != 0) return -1;
    exchange(channel, role_word, 1);
    exchange(channel, shm_layout::kInUse, 1);
    return 0;
  }

  // Detaches; -1 with nothing changed when the role is not attached. The last
  // side to leave marks the channel unused, which ends every wait on it.
  int32_t close_channel(int32_t index, int32_t role) {
    char* channel = find_channel(index);
    if (channel == nullptr) return -1;
    const uint64_t role_word = role_offset(role);
    if (role_word == 0 || load(channel, role_word) == 0) return -1;
    exchange(channel, role_word, 0);
    if (load(channel, shm_layout::kReaderAttached) == 0 &&
        load(channel, shm_layout::kWriterAttached) == 0) {
      exchange(channel, shm_layout::kInUse, 0);
    }
    // Waits of either side (this process's own receive loop among them) look
    // at the words again now rather than at the end of their millisecond.
    for (int32_t k = 0; k < SlotCount; ++k) {
      WakeWord(word(channel + slot_start(static_cast<uint64_t>(k)), shm_layout::kFull));
    }
    return 0;
  }

  // Takes the next message, waiting for one. Returns the bytes copied (at most
  // SlotSize and at most `capacity`) or -1 when refused or the wait gave up.
  [[nodiscard]] int32_t read(int32_t index, void* buffer, int32_t capacity) {
    char* channel = find_channel(index);
    if (channel == nullptr) return -1;
    if (load(channel, shm_layout::kInUse) != 1 || load(channel, shm_layout::kReaderAttached) != 1) {
      return -1;
    }
    const int64_t claim = fetch_add(channel, shm_layout::kReadSequence, 1);
    char* slot = channel + slot_start(ring_position(claim));
    if (acquire_slot(channel, slot, 1) != 0) {
      fetch_add(channel, shm_layout::kReadSequence, -1);
      return -1;
    }
    const int64_t held = stored_length(slot);
    const int64_t n = std::min<int64_t>(held, std::max<int32_t>(capacity, 0));
    if (n > 0) std::memcpy(buffer, slot + shm_layout::kSlotHeaderBytes, static_cast<size_t>(n));
    const int64_t remaining = held - n;
    __atomic_store_n(word(slot, shm_layout::kLength), remaining, __ATOMIC_RELAXED);
    if (remaining > 0) {
      // The rest stays in the slot; the next read claims the same slot again.
      fetch_add(channel, shm_layout::kReadSequence, -1);
    } else {
      store(slot, shm_layout::kFull, 0);
    }
    exchange(slot, shm_layout::kLock, 0);
    WakeWord(word(slot, shm_layout::kFull));
    return static_cast<int32_t>(n);
  }

  // Stores one block as one message, waiting for a free slot. Returns the
  // bytes stored (at most SlotSize; a negative length stores none) or -1.
  [[nodiscard]] int32_t write(int32_t index, const void* data, int32_t length) {
    const piece block(data, length);
    return write_pieces(index, &block, 1);
  }

  // Joins the pieces, in order, into one message, dropping what does not fit
  // in SlotSize bytes; a piece with a negative length adds nothing.
  [[nodiscard]] int32_t write(int32_t index, std::initializer_list<piece> pieces) {
    return write_pieces(index, pieces.begin(), pieces.size());
  }
  [[nodiscard]] int32_t write(int32_t index, const piece* pieces, size_t count) {
    return write_pieces(index, pieces, count);
  }

  // Makes every wait of this object, present and future, give up with -1
  // until clear_stop(). Taken by an owner that must end a wait of its own
  // even while a peer keeps the slot full or its lock held.
  void request_stop() noexcept { stop_.store(true); }
  void clear_stop() noexcept { stop_.store(false); }

 private:
  static int64_t* word(char* base, uint64_t offset) {
    return reinterpret_cast<int64_t*>(base + offset);
  }
  static int64_t load(char* base, uint64_t offset) {
    return __atomic_load_n(word(base, offset), __ATOMIC_SEQ_CST);
  }
  static void store(char* base, uint64_t offset, int64_t value) {
    __atomic_store_n(word(base, offset), value, __ATOMIC_SEQ_CST);
  }
  static int64_t exchange(char* base, uint64_t offset, int64_t value) {
    return __atomic_exchange_n(word(base, offset), value, __ATOMIC_SEQ_CST);
  }
  static int64_t fetch_add(char* base, uint64_t offset, int64_t delta) {
    return __atomic_fetch_add(word(base, offset), delta, __ATOMIC_SEQ_CST);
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
    const int64_t length = __atomic_load_n(word(slot, shm_layout::kLength), __ATOMIC_RELAXED);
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
    const int64_t count = load(base, shm_layout::kChannelCount);
    if (index >= count) return nullptr;
    if ((size - shm_layout::kHeaderBytes) / kChannelBytes < static_cast<uint64_t>(count)) {
      return nullptr;
    }
    return base + channel_start(static_cast<uint64_t>(index));
  }

  bool must_give_up(char* channel, uint64_t own_role_word) const {
    return stop_.load() || load(channel, shm_layout::kInUse) == 0 || load(channel, own_role_word) == 0;
  }

  // Takes the slot's lock once its `full` word equals `wanted` (1: a message
  // to read, 0: room to write). Returns 0 holding the lock, or -1 without it.
  int32_t acquire_slot(char* channel, char* slot, int64_t wanted) {
    const uint64_t own_role_word =
        wanted == 1 ? shm_layout::kReaderAttached : shm_layout::kWriterAttached;
    const int64_t* full = word(slot, shm_layout::kFull);
    int tries = 0;
    for (;;) {
      while (exchange(slot, shm_layout::kLock, 1) == 1) {
        if (must_give_up(channel, own_role_word)) return -1;
        // The holder wakes `full` after it frees the lock when it changed
        // the slot; otherwise this is the 1 ms poll of a held lock.
        WaitOnWord(full, load(slot, shm_layout::kFull));
      }
      if (must_give_up(channel, own_role_word)) {
        exchange(slot, shm_layout::kLock, 0);
        return -1;
      }
      const int64_t seen = load(slot, shm_layout::kFull);
      if (seen == wanted) return 0;
      exchange(slot, shm_layout::kLock, 0);
      // Twenty mismatches in a row are retried at once; then a wait of at
      // most 1 ms for the other side to change `full`.
      if (++tries > 20) {
        WaitOnWord(full, seen);
        tries = 0;
      }
    }
  }

  int32_t write_pieces(int32_t index, const piece* pieces, size_t count) {
    char* channel = find_channel(index);
    if (channel == nullptr) return -1;
    if (load(channel, shm_layout::kInUse) != 1 || load(channel, shm_layout::kWriterAttached) != 1) {
      return -1;
    }
    const int64_t claim = fetch_add(channel, shm_layout::kWriteSequence, 1);
    char* slot = channel + slot_start(ring_position(claim));
    if (acquire_slot(channel, slot, 0) != 0) {
      fetch_add(channel, shm_layout::kWriteSequence, -1);
      return -1;
    }
    char* data = slot + shm_layout::kSlotHeaderBytes;
    int32_t stored = 0;
    for (size_t i = 0; i < count && stored < SlotSize; ++i) {
      const int32_t m = std::min<int32_t>(std::max<int32_t>(pieces[i].second, 0), SlotSize - stored);
      if (m > 0) std::memcpy(data + stored, pieces[i].first, static_cast<size_t>(m));
      stored += m;
    }
    __atomic_store_n(word(slot, shm_layout::kLength), int64_t{stored}, __ATOMIC_RELAXED);
    store(slot, shm_layout::kFull, 1);
    exchange(slot, shm_layout::kLock, 0);
    WakeWord(word(slot, shm_layout::kFull));
    return stored;
  }

  native_shm_interface* shm_;
  std::atomic<bool> stop_{false};
};

#endif  // BASE_INTERNAL_IPC_SHM_IPC_H_

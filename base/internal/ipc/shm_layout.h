// The words of a slot-channel segment that every peer agrees on: the role
// values of a channel and the byte offsets of the header, channel and slot
// words.
#ifndef BASE_INTERNAL_IPC_SHM_LAYOUT_H_
#define BASE_INTERNAL_IPC_SHM_LAYOUT_H_

#include <cstdint>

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

#endif  // BASE_INTERNAL_IPC_SHM_LAYOUT_H_

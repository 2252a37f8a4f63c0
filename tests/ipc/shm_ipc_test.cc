// The slot channel: its layout read byte for byte, the slot protocol between
// two mappings of one segment, waits that must end, and words a peer spoiled.
#include "base/internal/ipc/shm_ipc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/internal/ipc/vexa_ipc.h"
#include "tests/ipc/ipc_test_support.h"
#include "tests/support/launched_child.h"
#include "tests/support/child_role.h"
#include "tests/support/unique_name.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

// ---------------------------------------------------------------------------
// Layout, with every number written out rather than taken from the template.

struct LayoutCase {
  const char* label;
  std::function<int32_t(const std::string&)> create;
  // Channels asked for in create. The segment has room for one more, the spare channel, which the
  // count word in the header leaves out.
  int64_t channel_count;
  // A 16-byte header, the counted channels and the spare one: 16 + 3 * 20928 = 62800 for messages,
  // 16 + 2 * 6145080 = 12290176 for raw data.
  int64_t total_size;
  // Six words of channel head, then the slots: 48 + 10 * 2088 = 20928, and 48 + 1 * 6145032 =
  // 6145080.
  uint64_t channel_bytes;
  int64_t slot_count;
  // Four words of slot head, then the bytes of the message: 32 + 2056 = 2088, and 32 + 6145000 =
  // 6145032.
  uint64_t slot_bytes;
  bool wake_extension;  // the creator writes the wake-up extension
};

TEST(ShmIpcLayoutTest, CreatedSegmentMatchesTheWireFormat) {
  const LayoutCase cases[] = {
      {"message", [](const std::string& n) { return VexaMessageChannels().create(n, 2); }, 2, 62800,
       20928, 10, 2088, true},
      {"raw-data", [](const std::string& n) { return VexaRawDataChannel().create(n, 1); }, 1, 12290176,
       6145080, 1, 6145032, true},
      {"message, polling only", [](const std::string& n) { return VexaMessageChannels(false).create(n, 2); },
       2, 62800, 20928, 10, 2088, false},
      {"raw-data, polling only", [](const std::string& n) { return VexaRawDataChannel(false).create(n, 1); },
       1, 12290176, 6145080, 1, 6145032, false},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = UniqueName("ipc_layout");
    std::unique_ptr<native_shm_interface> keeper(create_native_shm());
    ASSERT_EQ(c.create(name), 0);
    // The view has to be opened before the name is removed. From then on the mapping alone keeps
    // the segment alive, and a failed check below leaves no name behind.
    RawView view(name);
    keeper->remove(name);
    ASSERT_TRUE(view.opened());
    ASSERT_GE(view.size(), static_cast<uint64_t>(c.total_size));
    EXPECT_EQ(view.word(0), c.total_size);
    EXPECT_EQ(view.word(8), c.channel_count);
    for (int64_t i = 0; i < c.channel_count; ++i) {
      const uint64_t channel = 16 + i * c.channel_bytes;
      for (uint64_t w = 0; w < 40; w += 8) EXPECT_EQ(view.word(channel + w), 0) << "channel word " << w;
      // The last word of the channel head holds the channel's own offset from the start of the
      // segment: 16 for channel 0 and 16 + 20928 = 20944 for channel 1.
      EXPECT_EQ(view.word(channel + 40), static_cast<int64_t>(channel));
      for (int64_t k = 0; k < c.slot_count; ++k) {
        const uint64_t slot_offset = 48 + k * c.slot_bytes;
        const uint64_t slot = channel + slot_offset;
        EXPECT_EQ(view.word(slot + 0), 0);   // lock
        EXPECT_EQ(view.word(slot + 8), 0);   // full
        EXPECT_EQ(view.word(slot + 16), 0);  // length
        // Unlike the channel's offset word, this one counts from the start of the channel, so slot
        // 3 of a message channel holds 48 + 3 * 2088 = 6312 in either channel.
        EXPECT_EQ(view.word(slot + 24), static_cast<int64_t>(slot_offset));
        EXPECT_TRUE(view.all_zero(slot + 32, slot + c.slot_bytes)) << "slot " << k;
      }
    }
    // The spare room: the wake-up extension's tag ("VEXAWAKE"), version 1
    // and channel count, then zeros (no side attached, nobody waiting); or,
    // from a creator without the extension, zeros throughout.
    const uint64_t spare = 16 + c.channel_count * c.channel_bytes;
    if (c.wake_extension) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.bytes() + spare), 8), "VEXAWAKE");
      EXPECT_EQ(view.word(spare + 8), 1);
      EXPECT_EQ(view.word(spare + 16), c.channel_count);
      EXPECT_TRUE(view.all_zero(spare + 24, c.total_size)) << "extension words";
    } else {
      EXPECT_TRUE(view.all_zero(spare, c.total_size)) << "spare channel";
    }
  }
}

// ---------------------------------------------------------------------------
// The protocol, for both instances. `writer_` and `reader_` are separate
// mappings of one segment, as the two processes would have.

template <typename Channels>
class ShmIpcTest : public ::testing::Test {
 public:  // the case tables reach the fixture through a pointer
  // The bytes a slot can hold once its 32-byte head is taken off: 2056 for messages, 6145000 for
  // raw data.
  static constexpr int32_t kSlotSize = static_cast<int32_t>(Channels::kSlotBytes - 32);
  // Slots in one channel after its 48-byte head: (20928 - 48) / 2088 = 10 for messages, and 1 for
  // raw data, where a single unread block already fills the ring.
  static constexpr int32_t kSlotCount =
      static_cast<int32_t>((Channels::kChannelBytes - 48) / Channels::kSlotBytes);
  static constexpr int32_t kChannels = std::is_same<Channels, VexaMessageChannels>::value ? 2 : 1;
  static constexpr uint64_t kChannel0 = 16;

  // The creator lays the segment out and is not opened itself. Its name goes as soon as the two
  // sides and the view have mapped the segment, so the next SetUp under the same name creates a
  // new object instead of finding this one.
  void SetUp() override {
    ASSERT_EQ(creator_.create(name_, kChannels), 0);
    ASSERT_EQ(writer_.open(name_), 0);
    ASSERT_EQ(reader_.open(name_), 0);
    view_ = std::make_unique<RawView>(name_);
    creator_.remove(name_);
  }
  // Stops both sides, which ends a read or write still waiting on another thread. Tests also call
  // it as the way to unblock background work.
  void TearDown() override {
    writer_.request_stop();
    reader_.request_stop();
  }
  // A fresh segment for the next case of a table.
  void Reset() {
    // The order matters: waits are stopped before their mappings go away, and the stop requests
    // are cleared before the new segment is used, since a request left standing would end the next
    // case's wait at once.
    TearDown();
    writer_.close();
    reader_.close();
    writer_.clear_stop();
    reader_.clear_stop();
    SetUp();
  }
  void AttachBoth() {
    ASSERT_EQ(writer_.open_channel(0, shm_role::writer), 0);
    ASSERT_EQ(reader_.open_channel(0, shm_role::reader), 0);
  }
  int64_t channel_word(uint64_t offset) const { return view_->word(kChannel0 + offset); }
  // Offset of a slot's word from the start of the segment, as the view wants it. Within the slot,
  // 0 is the lock, 8 the full flag, 16 the length and 24 the slot's offset.
  uint64_t slot_word_offset(int32_t slot, uint64_t offset) const {
    return kChannel0 + Channels::slot_start(slot) + offset;
  }
  // Fills the whole block with the tag, so that a reader can check the first and last byte to
  // learn which message it got and whether it is complete. The length must not be negative,
  // because it sizes the block.
  int32_t WriteTagged(int32_t tag, int32_t length) {
    std::vector<char> block(static_cast<size_t>(length), static_cast<char>(tag));
    return writer_.write(0, block.data(), length);
  }

  const std::string name_ = UniqueName("ipc_channel");
  Channels creator_;
  Channels writer_;
  Channels reader_;
  std::unique_ptr<RawView> view_;
};

using ChannelTypes = ::testing::Types<VexaMessageChannels, VexaRawDataChannel>;
TYPED_TEST_SUITE(ShmIpcTest, ChannelTypes);

TYPED_TEST(ShmIpcTest, RefusesIndexesOutsideTheLaidOutChannelsAndUnknownRoles) {
  struct Case {
    int32_t index;
    int32_t role;
  };
  // Index kChannels is the important one: it lies inside the mapping but names the spare room,
  // where the wake-up extension lives. The cases with index 0 have a valid channel and a bad role;
  // there read and write fail because no side is attached.
  const Case cases[] = {{-1, shm_role::reader}, {TestFixture::kChannels, shm_role::reader},
                        {TestFixture::kChannels, shm_role::writer}, {TestFixture::kChannels + 1, 1},
                        {0, 0}, {0, 3}, {0, -1}};
  const uint64_t spare = 16 + TestFixture::kChannels * TypeParam::kChannelBytes;
  const auto* spare_bytes = reinterpret_cast<const char*>(this->view_->bytes() + spare);
  const std::string spare_before(spare_bytes, TypeParam::kChannelBytes);
  char byte = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "index " << c.index << " role " << c.role);
    EXPECT_EQ(this->writer_.open_channel(c.index, c.role), -1);
    EXPECT_EQ(this->writer_.close_channel(c.index, c.role), -1);
    EXPECT_EQ(this->writer_.write(c.index, &byte, 1), -1);
    EXPECT_EQ(this->reader_.read(c.index, &byte, 1), -1);
  }
  // Compared inside EXPECT_TRUE, so that a difference prints the short message and not two copies
  // of a spare channel that is over six million bytes long for raw data.
  EXPECT_TRUE(std::string(spare_bytes, TypeParam::kChannelBytes) == spare_before) << "spare room changed";
}

TYPED_TEST(ShmIpcTest, RoleWordsFollowAttachAndDetach) {
  EXPECT_EQ(this->reader_.close_channel(0, shm_role::reader), -1) << "not attached";
  ASSERT_EQ(this->reader_.open_channel(0, shm_role::reader), 0);
  EXPECT_EQ(this->channel_word(0), 1);  // in_use
  EXPECT_EQ(this->channel_word(8), 1);  // reader_attached
  EXPECT_EQ(this->channel_word(16), 0);
  // The reader role belongs to the channel, not to the object that took it: another mapping is
  // refused as well, and the refusal must leave the writer role free for the next call.
  EXPECT_EQ(this->writer_.open_channel(0, shm_role::reader), -1) << "reader role taken";
  ASSERT_EQ(this->writer_.open_channel(0, shm_role::writer), 0);
  EXPECT_EQ(this->channel_word(16), 1);
  EXPECT_EQ(this->writer_.open_channel(0, shm_role::writer), -1) << "all attached";

  EXPECT_EQ(this->reader_.close_channel(0, shm_role::reader), 0);
  // in_use is 1 while at least one role is attached, and drops to 0 when the second side leaves.
  EXPECT_EQ(this->channel_word(0), 1) << "the writer keeps the channel in use";
  EXPECT_EQ(this->reader_.close_channel(0, shm_role::reader), -1);
  EXPECT_EQ(this->writer_.close_channel(0, shm_role::writer), 0);
  EXPECT_EQ(this->channel_word(0), 0);
}

TYPED_TEST(ShmIpcTest, MessagesArriveInOrderAcrossTheRing) {
  this->AttachBoth();
  std::vector<char> buffer(TestFixture::kSlotSize);
  int32_t tag = 0;
  // Each round fills the ring and then empties it, so the later rounds reuse the slots. With ten
  // slots the second round writes tags 11 to 20, and the inner read loop starts at 20 - 10 + 1 =
  // 11.
  for (int round = 0; round < 3; ++round) {
    for (int32_t i = 0; i < TestFixture::kSlotCount; ++i) {
      ++tag;
      ASSERT_EQ(this->WriteTagged(tag, 100 + tag), 100 + tag);
    }
    for (int32_t i = tag - TestFixture::kSlotCount + 1; i <= tag; ++i) {
      ASSERT_EQ(this->reader_.read(0, buffer.data(), TestFixture::kSlotSize), 100 + i);
      EXPECT_EQ(buffer[0], static_cast<char>(i));
      // Message i is 100 + i bytes long, so its last byte has index 99 + i. The differing lengths
      // also expose a length word left over from an earlier round.
      EXPECT_EQ(buffer[99 + i], static_cast<char>(i));
    }
  }
  // The sequences count messages and do not wrap at the slot count: after three rounds both are 30
  // for message channels and 3 for raw data.
  EXPECT_EQ(this->channel_word(24), tag);  // write_sequence
  EXPECT_EQ(this->channel_word(32), tag);  // read_sequence
}

TYPED_TEST(ShmIpcTest, WriteToAFullRingWaitsUntilItsSlotIsEmptied) {
  this->AttachBoth();
  for (int32_t i = 0; i < TestFixture::kSlotCount; ++i) ASSERT_EQ(this->WriteTagged(i + 1, 8), 8);
  // One write more than the ring has slots. Its turn comes round to slot 0, which still holds the
  // first message, so it must wait until the read below empties that slot.
  Background next([this] { return int64_t{this->WriteTagged(99, 8)}; },
                  [this] { this->writer_.request_stop(); });
  EXPECT_FALSE(next.EndsWithin(kStillWaiting)) << "the slot after the last one is still full";

  std::vector<char> buffer(TestFixture::kSlotSize);
  ASSERT_EQ(this->reader_.read(0, buffer.data(), TestFixture::kSlotSize), 8);
  ASSERT_TRUE(next.EndsWithin(kMustEnd));
  EXPECT_EQ(next.result(), 8);
  EXPECT_EQ(this->view_->word(this->slot_word_offset(0, 8)), 1) << "slot 0 holds the new message";
}

TYPED_TEST(ShmIpcTest, StoredSizeIsBoundedBySlotSize) {
  this->AttachBoth();
  const int32_t slot = TestFixture::kSlotSize;
  // Longer than the longest length passed below, slot + 124, so a write that failed to cut the
  // block would still read inside this vector.
  std::vector<char> big(static_cast<size_t>(slot) + 200, 'b');
  const char header[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* label;
    std::function<int32_t()> write;
    int32_t stored;
  };
  // A write returns what it stored, not what it was asked for. With 2056-byte slots, a header of 8
  // and a payload of 2180 store 2056, of which 2048 are payload. Negative lengths count as 0, so
  // the header beside a negative piece is still stored.
  const Case cases[] = {
      {"block longer than a slot", [&] { return this->writer_.write(0, big.data(), slot + 1); }, slot},
      {"header and long payload", [&] { return this->writer_.write(0, {{header, 8}, {big.data(), slot + 124}}); },
       slot},
      {"empty block", [&] { return this->writer_.write(0, big.data(), 0); }, 0},
      {"negative length", [&] { return this->writer_.write(0, big.data(), -5); }, 0},
      {"negative piece", [&] { return this->writer_.write(0, {{header, 8}, {big.data(), -1}}); }, 8},
  };
  std::vector<char> buffer(static_cast<size_t>(slot));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(c.write(), c.stored);
    ASSERT_EQ(this->reader_.read(0, buffer.data(), slot), c.stored);
    // Picks out the header case among the full-slot ones: its first byte is 1, while the single
    // long block begins with 'b'.
    if (c.stored == slot && buffer[0] == 1) {
      EXPECT_EQ(std::memcmp(buffer.data(), header, 8), 0);
      EXPECT_EQ(buffer[slot - 1], 'b');
    }
  }
  for (int32_t k = 0; k < TestFixture::kSlotCount; ++k) {
    EXPECT_EQ(this->view_->word(this->slot_word_offset(k, 8)), 0) << "every slot emptied";
  }
}

// Each case starts a read or write that waits, then does what must end it.
TYPED_TEST(ShmIpcTest, WaitsEndWhenTheirSideStops) {
  struct Case {
    const char* label;
    bool writes;                                // the waiting call is a write
    std::function<void(TestFixture*)> before;   // puts the call into a wait
    std::function<void(TestFixture*)> release;  // must end the wait
  };
  auto fill_ring = [](TestFixture* t) {
    for (int32_t i = 0; i < TestFixture::kSlotCount; ++i) ASSERT_EQ(t->WriteTagged(1, 8), 8);
  };
  // Sets the lock word of slot 0, which nobody will ever clear. After a Reset both sequences are
  // 0, so slot 0 is the one that the next read or write goes for.
  auto dead_peer_holds_lock = [](TestFixture* t) { t->view_->set_word(t->slot_word_offset(0, 0), 1); };
  const Case cases[] = {
      {"reader flag cleared", false, nullptr, [](TestFixture* t) { t->reader_.close_channel(0, shm_role::reader); }},
      {"both sides detached", false, nullptr,
       [](TestFixture* t) {
         t->writer_.close_channel(0, shm_role::writer);
         t->reader_.close_channel(0, shm_role::reader);
       }},
      {"reader stopped", false, nullptr, [](TestFixture* t) { t->reader_.request_stop(); }},
      {"reader flag cleared under a lock held by a dead peer", false, dead_peer_holds_lock,
       [](TestFixture* t) { t->reader_.close_channel(0, shm_role::reader); }},
      {"writer flag cleared", true, fill_ring, [](TestFixture* t) { t->writer_.close_channel(0, shm_role::writer); }},
      {"writer stopped under a lock held by a dead peer", true, dead_peer_holds_lock,
       [](TestFixture* t) { t->writer_.request_stop(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    this->Reset();
    this->AttachBoth();
    if (c.before) c.before(this);
    // Offset of the sequence word that the waiting call claims its slot from: 24 is
    // write_sequence, 32 is read_sequence.
    const uint64_t sequence = c.writes ? 24 : 32;
    // Taken after the ring was filled and before the call starts, so it is 10 for a message writer
    // facing a full ring and 0 for a reader.
    const int64_t sequence_before = this->channel_word(sequence);
    {
      Background wait(
          [this, &c]() -> int64_t {
            std::vector<char> buffer(TestFixture::kSlotSize);
            return c.writes ? this->WriteTagged(2, 8)
                            : this->reader_.read(0, buffer.data(), TestFixture::kSlotSize);
          },
          [this] { this->TearDown(); });
      // Shows that the call really waits. Without this check, one that failed at once would also
      // return -1 and pass.
      EXPECT_FALSE(wait.EndsWithin(std::chrono::milliseconds(20)));
      c.release(this);
      ASSERT_TRUE(wait.EndsWithin(kMustEnd));
      EXPECT_EQ(wait.result(), -1);
    }
    // A claim that stayed behind would make the sequence skip a slot, and the two sides would then
    // look for the same message in different slots.
    EXPECT_EQ(this->channel_word(sequence), sequence_before) << "a failed claim is given back";
  }
}

// ---------------------------------------------------------------------------
// Words spoiled by a peer never move this process outside its mapping or its
// buffers (buffers are sized exactly, so the sanitizers see any overrun).

class SpoiledWordsTest : public ShmIpcTest<VexaMessageChannels> {};

TEST_F(SpoiledWordsTest, SpoiledWordsStayWithinBounds) {
  constexpr int64_t kHuge = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* label;
    // Pairs of segment offset and new value, written once the message is stored.
    std::vector<std::pair<uint64_t, int64_t>> pokes;  // after a 100-byte message
    int32_t capacity;
    // The value -2 is no result of read: it marks the case that writes a second message before
    // reading. -1 is the real failure result.
    int32_t expected;  // result of the read
  };
  // Slot 0 of channel 0 starts at 16 + 48 = 64, so its length word is at 80 and its offset word at
  // 88.
  const uint64_t slot0 = kChannel0 + VexaMessageChannels::slot_start(0);
  // A spoiled length is limited to the range from 0 to the smaller of slot size and buffer
  // capacity. The wild slot_offset still yields the 100 bytes, so the slot is not located through
  // that word. An impossible channel_count makes the call fail.
  const Case cases[] = {
      {"negative length", {{slot0 + 16, -7}}, kSlotSize, 0},
      {"huge length", {{slot0 + 16, kHuge}}, kSlotSize, kSlotSize},
      {"huge length, small buffer", {{slot0 + 16, kHuge}}, 16, 16},
      {"wild slot_offset", {{slot0 + 24, int64_t{1} << 40}}, kSlotSize, 100},
      {"negative sequences", {{kChannel0 + 24, -3}, {kChannel0 + 32, -3}}, kSlotSize, -2},
      {"channel_count too large", {{8, 1000}}, kSlotSize, -1},
      {"channel_count negative", {{8, -1}}, kSlotSize, -1},
      {"channel_count beyond the mapping", {{8, kHuge}}, kSlotSize, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Reset();
    AttachBoth();
    ASSERT_EQ(WriteTagged(7, 100), 100);
    for (const auto& poke : c.pokes) view_->set_word(poke.first, poke.second);
    std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(c.capacity)]);
    if (c.expected == -2) {
      // Both sequences point at slot 7 now: a message written there arrives.
      ASSERT_EQ(WriteTagged(8, 30), 30);
      // The 100-byte message still lies unread in slot 0. Getting 30 bytes shows that the reader
      // followed the spoiled sequence to the same slot as the writer: -3 taken modulo ten slots is
      // 7.
      EXPECT_EQ(reader_.read(0, buffer.get(), c.capacity), 30);
      EXPECT_EQ(buffer[0], 8);
    } else {
      EXPECT_EQ(reader_.read(0, buffer.get(), c.capacity), c.expected);
    }
    if (c.expected == -1) {
      // Channel 1 exists in this segment, and for a count of 1000 the index is also below the
      // count, so the refusal comes from checking the count itself against the layout.
      EXPECT_EQ(writer_.open_channel(1, shm_role::writer), -1);
    }
  }
}

TEST(ShmIpcSegmentTest, CreateAndOpenRefuseASegmentTooSmallForTheLayout) {
  const std::string name = UniqueName("ipc_small");
  std::unique_ptr<native_shm_interface> small(create_native_shm());
  // A create on an existing name keeps the object's size, so the create below meets 1000 bytes
  // where the layout needs 62800.
  ASSERT_EQ(small->create(name, 1000), 0);
  {
    VexaMessageChannels channels;
    EXPECT_EQ(channels.create(name, 2), -1);
  }
  small->remove(name);
  // Starts again with a fresh object, so that open is tried on a segment which the refused create
  // has not touched.
  ASSERT_EQ(small->create(name, 1000), 0);
  VexaMessageChannels channels;
  EXPECT_EQ(channels.open(name), -1);
  char byte = 0;
  EXPECT_EQ(channels.read(0, &byte, 1), -1);
  small->remove(name);
}

TEST(ShmIpcSegmentTest, CreateLaysAnExistingSegmentOutAfresh) {
  const std::string name = UniqueName("ipc_relayout");
  VexaMessageChannels first;
  ASSERT_EQ(first.create(name, 2), 0);
  ASSERT_EQ(first.open(name), 0);
  ASSERT_EQ(first.open_channel(1, shm_role::writer), 0);
  // Left unread on purpose: it gives the full flag, the length, write_sequence and the message
  // bytes of channel 1 values other than zero for the second create to clear.
  ASSERT_EQ(first.write(1, "abc", 3), 3);
  // The extension starts after the two channels, at 16 + 2 * 20928 = 41872. Adding 32, then 64 to
  // pass channel 0's words, then 8 gives 41976.
  constexpr uint64_t kChannel1WriterWakes = 16 + 2 * 20928 + 32 + 64 + 8;
  {
    RawView before(name);
    ASSERT_TRUE(before.opened());
    ASSERT_EQ(before.word(kChannel1WriterWakes), 1) << "the attached writer says it wakes its peer";
    before.set_word(kChannel1WriterWakes + 16, 5);  // writer-side waiters left by a dead peer
  }

  VexaMessageChannels second;
  ASSERT_EQ(second.create(name, 2), 0);
  RawView view(name);
  second.remove(name);
  ASSERT_TRUE(view.opened());
  // The first object never closed its channel, so this word was still 1 when the second create
  // ran; creating again resets it without waiting for the old side to detach.
  EXPECT_EQ(view.word(kChannel1WriterWakes), 0);
  EXPECT_TRUE(view.all_zero(16 + 2 * 20928 + 24, 62800)) << "extension words written afresh";
  EXPECT_EQ(view.word(20944), 0);       // in_use
  EXPECT_EQ(view.word(20944 + 16), 0);  // writer_attached
  EXPECT_EQ(view.word(20944 + 24), 0);  // write_sequence
  // The full flag and the length of slot 0 in channel 1, which starts at 16 + 20928 = 20944.
  EXPECT_TRUE(view.all_zero(20944 + 48 + 8, 20944 + 48 + 24));
  // The message bytes are cleared too: only a new object may skip that.
  EXPECT_TRUE(view.all_zero(20944 + 48 + 32, 20944 + 48 + 32 + 2056));
}

// ---------------------------------------------------------------------------
// The wake-up extension against a peer that follows the published protocol
// only (polls with 1 ms sleeps, never wakes, never reads the spare room), in
// both roles, across two processes.

// Ping-pong first (every read waits for the other process), then a stream
// that fills the ring (the writers wait for room too).
constexpr int32_t kPingPongCount = 200;
constexpr int32_t kStreamCount = 400;
constexpr int32_t kEchoCount = kPingPongCount + kStreamCount;

// The message block of echo number `i`: every byte tells its number.
std::string EchoBlock(int32_t i) { return std::string(2056, static_cast<char>('a' + i % 26)) + std::to_string(i); }

// slot_echo <name> <wakes 0|1> <expect extension 0|1>: opens the segment,
// reads channel 0 and writes every block back on channel 1.
VEXA_CHILD_ROLE(slot_echo) {
  // The exit code tells the parent which step failed: 2 for the arguments, 3 for opening or
  // attaching, 4 for the extension not being in the expected state, 5 for an echo.
  if (argc != 3) return 2;
  VexaMessageChannels channels(argv[1][0] == '1');
  if (channels.open(argv[0]) != 0) return 3;
  if (channels.uses_wake_extension() != (argv[2][0] == '1')) return 4;
  // Mirrors the parent, which writes channel 0 and reads channel 1.
  if (channels.open_channel(0, shm_role::reader) != 0 || channels.open_channel(1, shm_role::writer) != 0) {
    return 3;
  }
  std::vector<char> block(2056);
  // Runs for exactly as many blocks as the parent sends in both phases together, 200 + 400, so the
  // child ends by itself and needs no closing message.
  for (int32_t i = 0; i < kEchoCount; ++i) {
    const int32_t n = channels.read(0, block.data(), 2056);
    if (n != 2056 || channels.write(1, block.data(), n) != n) return 5;
  }
  channels.close_channel(1, shm_role::writer);
  channels.close_channel(0, shm_role::reader);
  return 0;
}

TEST(ShmIpcWakeExtensionTest, WorksWithAPollingPeerInEitherRoleAndDirection) {
  struct Case {
    const char* label;
    bool creator_wakes;
    bool opener_wakes;
  };
  const Case cases[] = {{"waking creator, polling opener", true, false},
                        {"polling creator, waking opener", false, true},
                        {"both wake", true, true},
                        {"both poll", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = UniqueName("ipc_wake");
    VexaMessageChannels creator(c.creator_wakes);
    ASSERT_EQ(creator.create(name, 2), 0);
    ASSERT_EQ(creator.open(name), 0);
    EXPECT_EQ(creator.uses_wake_extension(), c.creator_wakes);
    ASSERT_EQ(creator.open_channel(0, shm_role::writer), 0);
    ASSERT_EQ(creator.open_channel(1, shm_role::reader), 0);
    LaunchedChild child;
    // The extension is used when the creator wrote it and the opener wants it. If either side only
    // polls, the opener must report that it is not in use, and the exchange has to work all the
    // same.
    const bool opener_uses = c.creator_wakes && c.opener_wakes;
    ASSERT_TRUE(child.StartRole("slot_echo", {name, c.opener_wakes ? "1" : "0", opener_uses ? "1" : "0"}));

    Background ping_pong(
        [&] {
          std::vector<char> block(2056);
          for (int32_t i = 0; i < kPingPongCount; ++i) {
            const std::string sent = EchoBlock(i);
            if (creator.write(0, sent.data(), 2056) != 2056 || creator.read(1, block.data(), 2056) != 2056 ||
                std::string(block.data(), 2056) != sent.substr(0, 2056)) {
              // Returns the number of the first echo that failed, so a result of 37 means that
              // echoes 0 to 36 were right. The full count means success.
              return int64_t{i};
            }
          }
          return int64_t{kPingPongCount};
        },
        [&] { creator.request_stop(); });
    // The stream may start only after this has ended, because both phases use the same two
    // channels. The bound also covers the start of the child, whose first echo the first read
    // waits for.
    ASSERT_TRUE(ping_pong.EndsWithin(kMustEnd));
    EXPECT_EQ(ping_pong.result(), kPingPongCount);

    // The ring of ten slots fills, so the writers of both processes wait for
    // room as well as the readers for messages.
    Background send(
        [&] {
          for (int32_t i = kPingPongCount; i < kEchoCount; ++i) {
            const std::string block = EchoBlock(i);
            if (creator.write(0, block.data(), 2056) != 2056) return int64_t{i};
          }
          return int64_t{kEchoCount};
        },
        [&] { creator.request_stop(); });
    // Receiving needs a thread of its own. If one thread sent all 400 blocks first, ten would sit
    // in each ring and one in the child's hands, and the 22nd write would wait for ever.
    Background receive(
        [&] {
          std::vector<char> block(2056);
          for (int32_t i = kPingPongCount; i < kEchoCount; ++i) {
            if (creator.read(1, block.data(), 2056) != 2056 ||
                std::string(block.data(), 2056) != EchoBlock(i).substr(0, 2056)) {
              return int64_t{i};
            }
          }
          return int64_t{kEchoCount};
        },
        [&] { creator.request_stop(); });
    ASSERT_TRUE(send.EndsWithin(kMustEnd));
    ASSERT_TRUE(receive.EndsWithin(kMustEnd));
    EXPECT_EQ(send.result(), kEchoCount);
    EXPECT_EQ(receive.result(), kEchoCount) << "first block missing or out of order";
    // The child leaves after its last echo, so waiting for it here confirms that it saw all 600
    // blocks before the parent detaches and unmaps.
    ASSERT_TRUE(child.WaitForExit(kMustEnd));
    EXPECT_EQ(child.exit_code(), 0);
    creator.close_channel(0, shm_role::writer);
    creator.close_channel(1, shm_role::reader);
    creator.close();
    // Removed only at the end, because the child opens the segment by name some time after it was
    // started.
    creator.remove(name);
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

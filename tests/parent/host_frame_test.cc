// Decoding of frame messages: plane views follow the frame type and never
// reach past the bytes the raw-data slot can hold.
#include "parent/host_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using talvor::vexa::VexaVideoFrameHeader;
using talvor::vexa::parent::DecodeHostFrame;
using talvor::vexa::parent::HostFrame;

TEST(DecodeHostFrame, PlaneViewsFollowTypeAndStopAtTheSlot) {
  struct Case {
    uint32_t type;
    uint32_t lengths[3];
    // Expected offsets from the block start (0: no view) and view sizes.
    size_t offsets[3];
    uint32_t sizes[3];
    bool truncated;
  };
  constexpr uint32_t kSlot = talvor::vexa::kRawDataSlotSize;
  const Case cases[] = {
      {0, {100, 25, 25}, {576, 676, 701}, {100, 25, 25}, false},
      {1, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, false},
      {2, {400, 0, 0}, {576, 0, 0}, {400, 0, 0}, false},
      {3, {400, 10, 10}, {576, 0, 0}, {400, 0, 0}, false},
      {7, {100, 25, 25}, {0, 0, 0}, {0, 0, 0}, false},
      // Cut to the slot: the first plane ends at the slot, the others are empty.
      {0, {kSlot, 10, 10}, {576, 0, 0}, {kSlot - 576, 0, 0}, true},
      // Lengths whose sum does not fit 32 bits must not wrap into a small block.
      {0, {0xFFFFFFF0u, 0x20u, 0}, {576, 0, 0}, {kSlot - 576, 0, 0}, true},
  };
  std::vector<uint8_t> block(kSlot);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " lengths " << c.lengths[0] << ","
                                    << c.lengths[1] << "," << c.lengths[2]);
    VexaVideoFrameHeader header{};
    header.frame_type = c.type;
    std::memcpy(header.plane_length, c.lengths, sizeof(c.lengths));
    std::memcpy(block.data(), &header, sizeof(header));

    HostFrame frame;
    ASSERT_TRUE(DecodeHostFrame(block.data(), block.size(), &frame));
    EXPECT_EQ(frame.stated_size,
              576u + uint64_t{c.lengths[0]} + uint64_t{c.lengths[1]} + c.lengths[2]);
    EXPECT_LE(frame.block_size, block.size());
    EXPECT_EQ(frame.truncated(), c.truncated);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(frame.plane_size[i], c.sizes[i]) << "plane " << i;
      EXPECT_EQ(frame.plane[i], c.offsets[i] ? block.data() + c.offsets[i] : nullptr)
          << "plane " << i;
    }
  }
}

TEST(DecodeHostFrame, RefusesABufferShorterThanAHeader) {
  std::vector<uint8_t> block(575);
  HostFrame frame;
  EXPECT_FALSE(DecodeHostFrame(block.data(), block.size(), &frame));
}

}  // namespace

// Decoding of frame messages: plane views follow the frame type and never
// reach past what arrived, and a header that disagrees with what arrived or
// with itself is refused with its reason.
#include "base/internal/protocol/vexa_frame_message.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace talvor {
namespace vexa {
namespace test {
namespace {

// Size of a full slot, and of the block both tests decode from. It is also the one received count
// at which a header may state more bytes than arrived: the 4000x2000 picture is accepted as cut,
// while a header stating 876 bytes is refused.
constexpr uint32_t kSlot = talvor::vexa::kRawDataSlotSize;

// A consistent I420 header of width x height with tight strides.
VexaVideoFrameHeader I420Header(int32_t width, int32_t height) {
  // Value initialisation leaves the reserved word at zero, which the decoder insists on.
  VexaVideoFrameHeader header{};
  header.frame_type = 0;
  // Halves round up, so an odd picture keeps its last column and row: 21x11 gives 11x6 chroma, 66
  // bytes a plane.
  const int32_t chroma_width = (width + 1) / 2;
  const int32_t chroma_height = (height + 1) / 2;
  // Order is width, height, then the strides of the three planes. The refusal cases spoil these by
  // index.
  const int32_t picture[5] = {width, height, width, chroma_width, chroma_width};
  std::memcpy(header.picture, picture, sizeof(picture));
  // The product is computed in 32-bit signed arithmetic before the cast, so callers must keep
  // width * height within that range; 4000 x 2000 is 8,000,000.
  header.plane_length[0] = static_cast<uint32_t>(width * height);
  header.plane_length[1] = static_cast<uint32_t>(chroma_width * chroma_height);
  header.plane_length[2] = header.plane_length[1];
  header.attribute2 = 1000;
  return header;
}

// Header of 576 bytes plus the three plane lengths. The first length is widened before the
// additions, so the whole sum runs in 64 bits and lengths near the 32-bit limit do not wrap.
uint64_t StatedSize(const VexaVideoFrameHeader& header) {
  return 576u + uint64_t{header.plane_length[0]} + header.plane_length[1] +
         header.plane_length[2];
}

// Each case writes a header at the start of the block and checks where the decoded views point.
// The plane bytes themselves are not compared, so they are left as they are.
TEST(DecodeHostFrame, PlaneViewsFollowTypeAndStopAtWhatArrived) {
  struct Case {
    const char* name;
    VexaVideoFrameHeader header;
    size_t received;  // 0: the stated size
    size_t offsets[3];  // expected offsets from the block start (0: no view)
    uint32_t sizes[3];
    bool truncated;
  };
  // I422 halves the width but keeps every row, so chroma is 10 x 5 = 50 bytes. The helper's I420
  // value for this size would be 10 x 3 = 30 and has to be replaced.
  VexaVideoFrameHeader i422 = I420Header(20, 5);
  i422.frame_type = 1;
  i422.plane_length[1] = i422.plane_length[2] = 10 * 5;
  VexaVideoFrameHeader rgba{};
  rgba.frame_type = 2;
  rgba.picture[0] = 10;
  rgba.picture[1] = 10;
  rgba.picture[2] = 40;
  rgba.plane_length[0] = 400;
  VexaVideoFrameHeader bgra_with_tail = rgba;
  bgra_with_tail.frame_type = 3;
  // These 20 extra bytes count towards the stated size, 996 in all, yet yield no views because the
  // type has a single plane.
  bgra_with_tail.plane_length[1] = bgra_with_tail.plane_length[2] = 10;
  VexaVideoFrameHeader padded = I420Header(10, 10);
  padded.picture[2] = 16;  // a stride wider than the row
  padded.plane_length[0] = 160;
  // A picture that needs more than the slot: cut, the first plane ends at
  // the slot and the others are empty.
  const VexaVideoFrameHeader big = I420Header(4000, 2000);

  // Offsets add up the stated lengths after the 576-byte header. For I420 20x10 the planes are
  // 200, 50 and 50 bytes, so they start at 576, 576 + 200 = 776 and 776 + 50 = 826. In the padded
  // case luma takes 16 x 10 = 160 bytes, which moves the chroma to 736 and 761.
  const Case cases[] = {
      {"I420 20x10", I420Header(20, 10), 0, {576, 776, 826}, {200, 50, 50}, false},
      {"I420 odd size", I420Header(21, 11), 0, {576, 807, 873}, {231, 66, 66}, false},
      {"I422", i422, 0, {576, 676, 726}, {100, 50, 50}, false},
      {"RGBA", rgba, 0, {576, 0, 0}, {400, 0, 0}, false},
      {"BGRA with lengths after its plane", bgra_with_tail, 0, {576, 0, 0}, {400, 0, 0}, false},
      {"padded stride", padded, 0, {576, 736, 761}, {160, 25, 25}, false},
      {"cut to the slot", big, kSlot, {576, 0, 0}, {kSlot - 576, 0, 0}, true},
  };
  std::vector<uint8_t> block(kSlot);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memcpy(block.data(), &c.header, sizeof(c.header));
    const size_t received = c.received != 0 ? c.received : StatedSize(c.header);
    HostFrame frame;
    std::string why;
    ASSERT_TRUE(DecodeHostFrame(block.data(), received, &frame, &why)) << why;
    EXPECT_EQ(frame.stated_size, StatedSize(c.header));
    EXPECT_EQ(frame.block_size, received);
    EXPECT_EQ(frame.truncated(), c.truncated);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(frame.plane_size[i], c.sizes[i]) << "plane " << i;
      // The views must point into the block itself rather than at a copy, so they are valid only
      // as long as the block is. Zero can stand for "no view" because offset 0 holds the header.
      EXPECT_EQ(frame.plane[i], c.offsets[i] ? block.data() + c.offsets[i] : nullptr)
          << "plane " << i;
    }
  }
}

// Headers a broken or hostile host could send. Each is refused, and the
// reason names the field.
TEST(DecodeHostFrame, RefusesHeadersThatDisagreeWithWhatArrived) {
  // Every case starts from a valid 20x10 header, 876 bytes stated, and spoils one aspect, so that
  // the check named by the reason is the one that refuses it.
  struct Case {
    const char* name;
    std::function<void(VexaVideoFrameHeader*)> spoil;
    // Bytes that arrived: 0 the stated size, else this many (kSlot: a full
    // slot), or the stated size plus `extra`.
    size_t received;
    int64_t extra;
    const char* reason_part;
  };
  // Rows with 0, 0 deliver exactly the stated size, so they pass the length check and fail on a
  // field. Height 11 needs 20 x 11 = 220 luma bytes and stride 21 needs 210, both more than the
  // 200 present; RGBA needs a stride of 20 x 4 = 80 but finds 20.
  const Case cases[] = {
      {"block shorter than a header", [](VexaVideoFrameHeader*) {}, 575, 0, "shorter than"},
      {"empty block", [](VexaVideoFrameHeader*) {}, 0, -1000000, "shorter than"},
      {"fewer bytes than stated", [](VexaVideoFrameHeader*) {}, 0, -1, "arrived"},
      {"more bytes than stated", [](VexaVideoFrameHeader*) {}, 0, 1, "arrived"},
      {"lengths that wrap in 32 bits",
       [](VexaVideoFrameHeader* h) {
         // The true total is 4,294,967,938 bytes. In 32 bits these two lengths would add up to
         // just 16.
         h->plane_length[0] = 0xFFFFFFF0u;
         h->plane_length[1] = 0x20u;
       },
       1000, 0, "arrived"},
      {"a full slot stating less than a slot", [](VexaVideoFrameHeader*) {}, kSlot, 0, "arrived"},
      {"unknown frame type", [](VexaVideoFrameHeader* h) { h->frame_type = 7; }, 0, 0, "type"},
      {"reserved word set", [](VexaVideoFrameHeader* h) { h->reserved = 1; }, 0, 0, "reserved"},
      {"negative capture time", [](VexaVideoFrameHeader* h) { h->attribute2 = INT64_MIN; }, 0, 0,
       "capture time"},
      {"zero width", [](VexaVideoFrameHeader* h) { h->picture[0] = 0; }, 0, 0, "not positive"},
      {"negative height", [](VexaVideoFrameHeader* h) { h->picture[1] = -4; }, 0, 0,
       "not positive"},
      {"width INT_MAX", [](VexaVideoFrameHeader* h) { h->picture[0] = INT_MAX; }, 0, 0, "stride"},
      {"width and strides INT_MAX",
       [](VexaVideoFrameHeader* h) {
         // With the strides as large as the width, the stride check passes and the plane size
         // check must refuse; stride times height needs 64 bits here.
         for (int i = 0; i < 5; ++i) h->picture[i] = INT_MAX;
       },
       0, 0, "cannot hold"},
      {"negative stride", [](VexaVideoFrameHeader* h) { h->picture[2] = -20; }, 0, 0, "stride"},
      {"chroma stride too short", [](VexaVideoFrameHeader* h) { h->picture[4] = 9; }, 0, 0,
       "stride"},
      {"luma plane too short",
       [](VexaVideoFrameHeader* h) {
         // One byte moves from the first plane to the third. The total stays 876, so the length
         // check passes and the 199-byte luma plane is what fails.
         h->plane_length[0] -= 1;
         h->plane_length[2] += 1;
       },
       0, 0, "cannot hold"},
      {"height larger than the planes", [](VexaVideoFrameHeader* h) { h->picture[1] = 11; }, 0, 0,
       "cannot hold"},
      {"stride larger than the plane", [](VexaVideoFrameHeader* h) { h->picture[2] = 21; }, 0, 0,
       "cannot hold"},
      {"RGBA stride below four bytes a pixel",
       [](VexaVideoFrameHeader* h) { h->frame_type = 2; }, 0, 0, "stride"},
  };
  std::vector<uint8_t> block(kSlot);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexaVideoFrameHeader header = I420Header(20, 10);
    c.spoil(&header);
    std::memcpy(block.data(), &header, sizeof(header));
    size_t received = c.received;
    if (received == 0) {
      // Computed after the header is spoiled, so changed lengths are included. The arithmetic is
      // signed and stops at zero: 876 - 1000000 becomes an empty block, which the table cannot ask
      // for directly because 0 there means the stated size.
      received = static_cast<size_t>(std::max<int64_t>(
          0, static_cast<int64_t>(StatedSize(header)) + c.extra));
    }
    HostFrame frame;
    std::string why;
    EXPECT_FALSE(DecodeHostFrame(block.data(), received, &frame, &why));
    // Matching part of the reason shows which check refused the header, so rewording a reason in
    // the decoder can fail this test.
    EXPECT_NE(why.find(c.reason_part), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

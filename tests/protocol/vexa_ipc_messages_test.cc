// Tests of the shared message layouts' encode and decode helpers.
#include "base/internal/protocol/vexa_ipc_messages.h"
#include "base/internal/protocol/vexa_frame_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace talvor {
namespace vexa {
namespace test {
namespace {

// Negative and zero lengths and a null payload count as nothing, and larger lengths are capped at
// 2048.
TEST(VexaIpcMessagesTest, ReceivedPayloadSizeNeverExceedsWhatArrived) {
  // One byte is enough although the cases claim up to 2180: the helper may test the pointer but
  // must not read through it.
  const char payload[1] = {0};
  const struct {
    const void* payload;
    int length;
    size_t expected;
  } cases[] = {
      {payload, -5, 0},   {payload, 0, 0},         {nullptr, 10, 0},
      {payload, 7, 7},    {payload, 2048, 2048},   {payload, 2180, 2048},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReceivedPayloadSize(c.payload, c.length), c.expected)
        << "length " << c.length;
  }
}

// A message is a 4-byte identifier, a 1024-byte parameter field and then the buffer. The parameter
// field travels whole however short its text, so "x" without a buffer gives 4 + 1024 = 1028, and
// five buffer bytes give 1033. The 1500-byte buffer is cut to the 1020 bytes left of 2048.
TEST(VexaIpcMessagesTest, ApiCallRoundTripsAndCutsItsFields) {
  VexaApiCallMessage sent;
  const std::string params(2000, 'p');
  const std::string buffer(1500, 'b');
  const int length =
      EncodeApiCall(42, params.c_str(), buffer.data(), buffer.size(), &sent);
  EXPECT_EQ(length, 2048);
  EXPECT_EQ(EncodeApiCall(42, "x", nullptr, 0, &sent), 1028);

  EXPECT_EQ(EncodeApiCall(42, params.c_str(), buffer.data(), 5, &sent), 1033);
  VexaApiCallMessage received;
  DecodeApiCall(&sent, 1033, &received);
  EXPECT_EQ(received.identifier, 42u);
  EXPECT_EQ(std::string(received.params), std::string(1023, 'p'));
  // The sixth byte lies beyond the 1033 that arrived, so it must read as zero even though the
  // first encoding put a longer buffer into the same message.
  EXPECT_EQ(std::string(received.buffer, 6), std::string("bbbbb") + '\0');
}

// A payload that ends early reads as zero beyond its end, and the parameter
// text is terminated within its field even when the sender filled it.
TEST(VexaIpcMessagesTest, DecodeApiCallZeroFillsAndTerminates) {
  // Filled with a non-zero byte and without a terminator, so any zero in the decoded message comes
  // from the decoder.
  char raw[2048];
  std::memset(raw, 'z', sizeof(raw));
  // Two bytes fill the low half of the identifier, 0x7a7a, in little-endian order. Ten bytes leave
  // 10 - 4 = 6 for the text. A full message fills all 1024 bytes of the field, and the last gives
  // way to the terminator, hence 1023. The length 4000 is larger than raw and must be capped
  // before copying.
  const struct {
    int length;
    uint32_t identifier;
    size_t params_length;
  } cases[] = {
      {-1, 0, 0},       {0, 0, 0},         {2, 0x7a7a, 0},
      {10, 0x7a7a7a7a, 6}, {2048, 0x7a7a7a7a, 1023}, {4000, 0x7a7a7a7a, 1023},
  };
  for (const auto& c : cases) {
    VexaApiCallMessage message;
    DecodeApiCall(raw, c.length, &message);
    EXPECT_EQ(message.identifier, c.identifier) << "length " << c.length;
    // The bounded length keeps a missing terminator from running into the next field; it would
    // show as 1024.
    EXPECT_EQ(strnlen(message.params, sizeof(message.params)), c.params_length)
        << "length " << c.length;
  }
}

TEST(VexaIpcMessagesTest, FieldTextStopsAtTerminatorOrWidth) {
  // Has no terminator on purpose, so the width alone must end the text.
  const char full[4] = {'a', 'b', 'c', 'd'};
  const char short_text[4] = {'a', 0, 'c', 'd'};
  EXPECT_EQ(FieldText(full, 4), "abcd");
  EXPECT_EQ(FieldText(short_text, 4), "a");
}

TEST(VexaIpcMessagesTest, FrameHeaderNeedsAWholeHeader) {
  char block[600] = {};
  VexaVideoFrameHeader header;
  EXPECT_FALSE(DecodeVideoFrameHeader(block, 575, &header));
  // Chosen so that a 32-bit sum would wrap to exactly 576, the length of a message without planes.
  // The true length is 8,589,935,168.
  const uint32_t lengths[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 2};
  // Byte 24 is where the plane lengths sit in the header; moving that field means changing this
  // offset.
  std::memcpy(block + 24, lengths, sizeof(lengths));
  // Succeeds although the lengths state far more than 600 bytes: this helper checks for a whole
  // header, not whether the planes arrived.
  ASSERT_TRUE(DecodeVideoFrameHeader(block, sizeof(block), &header));
  // The sum does not wrap around.
  EXPECT_EQ(VideoFrameMessageLength(header), 576u + 2u * 0xFFFFFFFFull + 2u);
}

// What the host encodes is what the parent decodes: texts cut to their
// fields, and of the buffer only the bytes that arrive, for the codes that
// carry one.
TEST(VexaIpcMessagesTest, EventRoundTripsThroughWhatArrives) {
  const std::string long_name(200, 'n');
  const std::string long_data(1500, 'd');
  const std::vector<uint8_t> bytes(1500, 0xab);
  // The command decides whether a buffer is delivered: a plain event drops it even with a stated
  // length of 10, and a buffer event delivers the fixed count for 10 and 1500 alike. Null texts
  // arrive empty. Name and data may use their full 128 and 1024 bytes, with no room kept for a
  // terminator.
  const struct {
    uint32_t cmd;
    const char* name;
    const char* data;
    unsigned int buffer_length;
    std::string expected_name;
    std::string expected_data;
    size_t expected_buffer;
  } cases[] = {
      {kCommandEngineEvent, "onJoin", "{}", 0, "onJoin", "{}", 0},
      {kCommandChannelEvent, nullptr, nullptr, 0, "", "", 0},
      {kCommandEngineEvent, long_name.c_str(), long_data.c_str(), 10, std::string(128, 'n'),
       std::string(1024, 'd'), 0},
      {kCommandEngineEventWithBuffer, "b", "", 10, "b", "", kEventBufferBytesDelivered},
      {kCommandChannelEventWithBuffer, "b", "", 1500, "b", "", kEventBufferBytesDelivered},
  };
  for (const auto& c : cases) {
    VexaEventMessage sent;
    EncodeEventMessage(c.name, c.data, bytes.data(), c.buffer_length, &sent);
    // The length field keeps what the sender stated, even where the buffer is longer than what is
    // delivered.
    EXPECT_EQ(sent.length, c.buffer_length);
    VexaEventMessage storage;
    const ReceivedEvent event = DecodeEvent(c.cmd, &sent, sizeof(sent), &storage);
    EXPECT_TRUE(IsEventCommand(c.cmd));
    EXPECT_EQ(event.name, c.expected_name) << c.cmd;
    EXPECT_EQ(event.data, c.expected_data) << c.cmd;
    ASSERT_EQ(event.buffer_size, c.expected_buffer) << c.cmd;
    // Bytes past the sender's own length must be zero: with 10 sent, bytes 0 to 9 are 0xab and the
    // rest are 0.
    const size_t copied = std::min<size_t>(c.buffer_length, event.buffer_size);
    for (size_t i = 0; i < event.buffer_size; ++i) {
      ASSERT_EQ(event.buffer[i], i < copied ? 0xab : 0) << c.cmd << " byte " << i;
    }
  }
  // A message cut short delivers only the buffer bytes that arrived.
  VexaEventMessage sent;
  EncodeEventMessage("e", "", bytes.data(), 100, &sent);
  VexaEventMessage storage;
  // Ends the message seven bytes into the buffer, so 7 of the 100 encoded bytes count as
  // delivered.
  const int arrived = static_cast<int>(offsetof(VexaEventMessage, buffer)) + 7;
  EXPECT_EQ(DecodeEvent(kCommandEngineEventWithBuffer, &sent, arrived, &storage).buffer_size, 7u);
  EXPECT_FALSE(IsEventCommand(kCommandEngineCall));
}

// The joined pieces of a packed frame message are the header followed by the
// planes the frame type fills, zero where a type fills nothing or a plane is
// missing, cut to the capacity; frames whose three planes are present travel
// in place.
TEST(VexaIpcMessagesTest, PackedFrameMessageHoldsThePlanesItsTypeFills) {
  // Sizes of a 4x4 I420 picture, 24 bytes together. Each plane has its own value, so a misplaced
  // or swapped plane shows in the comparison.
  std::vector<uint8_t> planes[3] = {std::vector<uint8_t>(16, 1), std::vector<uint8_t>(4, 2),
                                    std::vector<uint8_t>(4, 3)};
  // An empty expected section means that it is computed below. Four pieces are the header and
  // three planes in place; one piece is a message joined in a single area.
  const struct {
    VexaVideoFrameType type;
    bool second_plane_missing;
    size_t capacity;
    size_t expected_pieces;
    std::vector<uint8_t> expected_section;
  } cases[] = {
      {VexaVideoFrameType::kI420, false, 10000, 4, {}},
      {VexaVideoFrameType::kI420, true, 10000, 1, {}},
      {VexaVideoFrameType::kRgba, false, 10000, 1, {}},
      {static_cast<VexaVideoFrameType>(7), false, 10000, 1, std::vector<uint8_t>(24, 0)},
      {VexaVideoFrameType::kBgra, false, 576 + 10, 1, std::vector<uint8_t>(10, 1)},
      {VexaVideoFrameType::kI420, false, 576 + 18, 4, {}},
  };
  for (const auto& c : cases) {
    VexaVideoFrame frame{};
    frame.type = c.type;
    frame.width = 4;
    frame.height = 4;
    for (int i = 0; i < 3; ++i) {
      frame.planes[i] = planes[i].data();
      frame.plane_lengths[i] = static_cast<uint32_t>(planes[i].size());
    }
    // Must follow the loop that sets the pointers. The length stays 4, so the missing plane keeps
    // its place as zeros: 16 ones, 4 zeros, 4 threes.
    if (c.second_plane_missing) frame.planes[1] = nullptr;
    const VexaVideoFrameHeader header = EncodeVideoFrameHeader(frame, VexaVideoFrameBufferConfig{});
    // Pieces are bare pointers, so the area, the header and the planes must stay alive until the
    // pieces have been joined.
    std::unique_ptr<char[]> area;
    FrameMessagePiece pieces[4];
    const size_t count = PackFrameMessage(frame, header, c.capacity, &area, pieces);
    ASSERT_EQ(count, c.expected_pieces) << static_cast<int>(c.type);

    std::vector<uint8_t> joined;
    for (size_t i = 0; i < count; ++i) {
      const auto* data = static_cast<const uint8_t*>(pieces[i].data);
      joined.insert(joined.end(), data, data + pieces[i].size);
    }
    // In-place pieces may add up to more than the capacity, so the cut is applied here: at 576 +
    // 18, the 24 plane bytes end after 16 ones and 2 twos. Taking the minimum keeps a message that
    // is too short from being padded.
    joined.resize(std::min<size_t>(joined.size(), c.capacity));
    ASSERT_GE(joined.size(), sizeof(header));
    EXPECT_EQ(std::memcmp(joined.data(), &header, sizeof(header)), 0);
    std::vector<uint8_t> expected = c.expected_section;
    if (expected.empty()) {
      const int filled = PlaneCountOfFrameType(header.frame_type);
      for (int i = 0; i < 3; ++i) {
        const bool zero = i >= filled || frame.planes[i] == nullptr;
        expected.insert(expected.end(), planes[i].size(), zero ? 0 : planes[i][0]);
      }
      // The capacity must be at least the header size, or this unsigned subtraction wraps.
      expected.resize(std::min(expected.size(), c.capacity - sizeof(header)));
    }
    EXPECT_EQ(std::vector<uint8_t>(joined.begin() + sizeof(header), joined.end()), expected)
        << static_cast<int>(c.type) << " capacity " << c.capacity;
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

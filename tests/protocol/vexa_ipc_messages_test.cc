// Tests of the shared message layouts' encode and decode helpers.
#include "base/internal/protocol/vexa_ipc_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vexa {
namespace test {
namespace {

using namespace ::talvor::vexa;

TEST(VexaIpcMessagesTest, ReceivedPayloadSizeNeverExceedsWhatArrived) {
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
  EXPECT_EQ(std::string(received.buffer, 6), std::string("bbbbb") + '\0');
}

// A payload that ends early reads as zero beyond its end, and the parameter
// text is terminated within its field even when the sender filled it.
TEST(VexaIpcMessagesTest, DecodeApiCallZeroFillsAndTerminates) {
  char raw[2048];
  std::memset(raw, 'z', sizeof(raw));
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
    EXPECT_EQ(strnlen(message.params, sizeof(message.params)), c.params_length)
        << "length " << c.length;
  }
}

TEST(VexaIpcMessagesTest, FieldTextStopsAtTerminatorOrWidth) {
  const char full[4] = {'a', 'b', 'c', 'd'};
  const char short_text[4] = {'a', 0, 'c', 'd'};
  EXPECT_EQ(FieldText(full, 4), "abcd");
  EXPECT_EQ(FieldText(short_text, 4), "a");
}

TEST(VexaIpcMessagesTest, FrameHeaderNeedsAWholeHeader) {
  char block[600] = {};
  VexaVideoFrameHeader header;
  EXPECT_FALSE(DecodeVideoFrameHeader(block, 575, &header));
  const uint32_t lengths[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 2};
  std::memcpy(block + 24, lengths, sizeof(lengths));
  ASSERT_TRUE(DecodeVideoFrameHeader(block, sizeof(block), &header));
  // The sum does not wrap around.
  EXPECT_EQ(VideoFrameMessageLength(header), 576u + 2u * 0xFFFFFFFFull + 2u);
}

}  // namespace
}  // namespace test
}  // namespace vexa

// In-process tests of the host object: API dispatch to the stand-in engine,
// event packing and frame packing, each observed on a real parent endpoint.
#include "rtc/cxx/src/internal/vexa_rtc_main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "tests/host/test_parent.h"
#include "tests/support/unique_name.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

using talvor::vexa::rtc::VexaEventHandlerInternal;
using talvor::vexa::rtc::VexaRtcMain;

// Unknown identifiers: the engine answers them with its echo alone, which
// names the identifier, so each call is recognisable by it.
constexpr uint32_t kEchoApi = 7;

// A parent endpoint and a host object built in this process against it.
class HostInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_ = std::make_unique<TestParent>(UniqueName("vexa_host_unit"));
    ASSERT_TRUE(parent_->Listen());
    std::vector<std::string> args = {"vexa_rtc_host", "id:" + parent_->id()};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    host_ = std::make_unique<VexaRtcMain>(static_cast<int>(args.size()),
                                          argv.data());
    ASSERT_TRUE(parent_->messages().WaitFor(
        [](const ReceivedMessage& m) { return m.cmd == 1; }));
  }

  void TearDown() override {
    host_.reset();
    parent_.reset();
  }

  // Hands a call to the host as its receive loop would and waits for the
  // engine's echo of it.
  std::optional<ReceivedEvent> CallAndWaitForEcho(uint32_t cmd,
                                                  const void* payload,
                                                  int length,
                                                  const std::string& echo_part) {
    const size_t from = parent_->messages().Count();
    host_->OnMessageReceived(cmd, static_cast<const char*>(payload), length);
    return parent_->messages().WaitForEvent("onApiCall", echo_part, from);
  }

  std::unique_ptr<TestParent> parent_;
  std::unique_ptr<VexaRtcMain> host_;
};

TEST_F(HostInProcess, EachCallCodeReachesItsTarget) {
  std::string buffer(1020, '\0');
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<char>(i * 7);
  const struct {
    uint32_t cmd;
    uint32_t identifier;
    bool with_buffer;
    uint32_t event_cmd;
    const char* target;
  } cases[] = {
      {3, kEchoApi, false, 5, "engine"},       {4, kEchoApi, true, 6, "engine"},
      {4, 1, true, 6, "engine"},               {7, kEchoApi, false, 9, "channel"},
      {8, kEchoApi, true, 10, "channel"},      {11, kEchoApi, false, 5, "audio_device"},
      {12, kEchoApi, false, 5, "video_device"}, {13, kEchoApi, false, 5, "raw_data"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string params = "call-" + std::to_string(++n);
    VexaApiCallMessage call;
    const int length = EncodeApiCall(c.identifier, params.c_str(),
                                     c.with_buffer ? buffer.data() : nullptr,
                                     c.with_buffer ? buffer.size() : 0, &call);
    const auto echo = CallAndWaitForEcho(c.cmd, &call, length,
                                         "params=" + params);
    ASSERT_TRUE(echo) << "code " << c.cmd;
    EXPECT_EQ(echo->cmd, c.event_cmd) << "code " << c.cmd;
    EXPECT_NE(echo->data.find(std::string("target=") + c.target +
                              " api=" + std::to_string(c.identifier)),
              std::string::npos)
        << echo->data;
    if (c.with_buffer) {
      // The buffer call carries no count: the engine echoes its first bytes.
      EXPECT_EQ(0, std::memcmp(echo->message.buffer, buffer.data(),
                               talvor::vexa::rtc::kBufferCallEchoBytes));
    }
  }
}

// Bytes that did not arrive read as zero, a negative length counts as none,
// and the parameter text reaches the engine terminated within its field even
// when the parent filled the field (a sanitizer build catches an overread).
TEST_F(HostInProcess, ShortLongAndUnterminatedPayloads) {
  char full[2048];
  std::memset(full, 'a', sizeof(full));
  const uint32_t id_unterminated = 1003;
  std::memcpy(full, &id_unterminated, 4);
  char two_bytes[4] = {static_cast<char>(0xE9), 0x03, 0x7F, 0x7F};  // 1001
  char with_params[2048] = {};
  const uint32_t id_cut = 1004;
  std::memcpy(with_params, &id_cut, 4);
  std::memcpy(with_params + 4, "abc", 3);
  const struct {
    const char* payload;
    int length;
    const char* echo;
  } cases[] = {
      {two_bytes, 2, "api=1001 "},
      {two_bytes, -1, "api=0 "},
      {full, 2048, "api=1003 "},
      {with_params, 5000, "api=1004 "},
  };
  for (const auto& c : cases) {
    const auto echo = CallAndWaitForEcho(3, c.payload, c.length, c.echo);
    ASSERT_TRUE(echo) << c.echo;
    const std::string params = echo->data.substr(echo->data.find("params="));
    if (c.payload == full) {
      EXPECT_EQ(params.find_first_not_of('a', 7), std::string::npos);
    } else if (c.payload == with_params) {
      EXPECT_EQ(params, "params=abc");
    } else {
      EXPECT_EQ(params, "params=");
    }
  }
}

TEST_F(HostInProcess, CodesWithoutACallAreOnlyLogged) {
  VexaApiCallMessage call;
  const int length = EncodeApiCall(kEchoApi, "not-a-call", nullptr, 0, &call);
  for (uint32_t cmd : {0u, 1u, 2u, 5u, 6u, 9u, 10u, 14u, 99u}) {
    host_->OnMessageReceived(cmd, reinterpret_cast<const char*>(&call), length);
  }
  const int marker_length = EncodeApiCall(kEchoApi, "marker", nullptr, 0, &call);
  ASSERT_TRUE(CallAndWaitForEcho(3, &call, marker_length, "params=marker"));
  for (const ReceivedMessage& message : parent_->messages().Snapshot()) {
    EXPECT_EQ(DecodeEvent(message).data.find("not-a-call"), std::string::npos);
  }
}

// Event packing, on a forwarder wired to an endpoint of its own.
class EventForwarding : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_ = std::make_unique<TestParent>(UniqueName("vexa_host_events"));
    ASSERT_TRUE(parent_->Listen());
    ASSERT_TRUE(host_side_.Initialize(parent_->id().c_str()));
    ASSERT_TRUE(host_side_.Connect());
  }
  void TearDown() override {
    host_side_.Disconnect();
    parent_.reset();
  }

  VexaIpc host_side_{nullptr};
  std::unique_ptr<TestParent> parent_;
};

TEST_F(EventForwarding, PacksNamesDataAndBuffersAtTheirLimits) {
  std::string bytes(2000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i + 1);
  const struct {
    bool is_channel;
    bool buffer_overload;
    int name_length;  // -1: null text
    int data_length;  // -1: null text
    bool null_buffer;
    unsigned int length;
    uint32_t cmd;
  } cases[] = {
      {false, false, 127, 10, false, 0, 5},    {true, false, 128, 1023, false, 0, 9},
      {false, true, 200, 1024, false, 5, 6},   {true, true, 5, 2000, false, 2000, 10},
      {false, true, 5, 5, true, 5, 6},         {true, true, 5, 5, false, 0, 10},
      {false, false, -1, -1, false, 0, 5},     {false, true, -1, 3, false, 5, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "name " << c.name_length << " data "
                                    << c.data_length << " length " << c.length);
    const std::string name(c.name_length < 0 ? 0 : c.name_length, 'n');
    const std::string data(c.data_length < 0 ? 0 : c.data_length, 'd');
    VexaEventHandlerInternal forwarder(c.is_channel, &host_side_);
    const size_t from = parent_->messages().Count();
    const char* name_text = c.name_length < 0 ? nullptr : name.c_str();
    const char* data_text = c.data_length < 0 ? nullptr : data.c_str();
    if (c.buffer_overload) {
      forwarder.OnEvent(name_text, data_text,
                        c.null_buffer ? nullptr : bytes.data(), c.length);
    } else {
      forwarder.OnEvent(name_text, data_text);
    }
    const auto message = parent_->messages().WaitFor(
        [](const ReceivedMessage&) { return true; }, from);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->cmd, c.cmd);
    EXPECT_EQ(message->length, 2180);
    ASSERT_EQ(message->payload.size(), 2048u);

    // The expected bytes of the part that travels.
    std::string expected(sizeof(VexaEventMessage), '\0');
    std::memcpy(&expected[0], name.data(), std::min<size_t>(name.size(), 128));
    std::memcpy(&expected[128], data.data(), std::min<size_t>(data.size(), 1024));
    if (!c.null_buffer && c.length != 0) {
      std::memcpy(&expected[1152], bytes.data(), std::min<size_t>(c.length, 1024));
    }
    EXPECT_EQ(message->payload, expected.substr(0, 2048));
  }
}

// Frame packing against the frame-type table; the frames travel over the
// host's real raw-data channel. Each case writes out where in the block each
// plane's bytes land (after the 576-byte header); every other byte of the
// block is zero.
TEST_F(HostInProcess, PacksFramesByFrameType) {
  ASSERT_TRUE(parent_->ReceiveFrames());
  constexpr size_t kSlot = talvor::vexa::kRawDataSlotSize;
  std::vector<uint8_t> planes[3];
  for (int p = 0; p < 3; ++p) {
    planes[p].resize(p == 0 ? kSlot : 400);
    for (size_t i = 0; i < planes[p].size(); ++i) {
      planes[p][i] = static_cast<uint8_t>(p * 50 + i + 1);
    }
  }
  struct Span {
    size_t at;     // offset in the block
    int plane;     // whose first bytes lie there
    size_t count;
  };
  const struct {
    int32_t type;
    uint32_t lengths[3];
    bool null_plane2;
    size_t size;
    std::vector<Span> spans;
  } cases[] = {
      // I420 carries three planes one after the other.
      {0, {100, 25, 25}, false, 726, {{576, 0, 100}, {676, 1, 25}, {701, 2, 25}}},
      // One-plane types carry the first plane; the others' stated lengths
      // stay in the block as zeros.
      {2, {400, 0, 0}, false, 976, {{576, 0, 400}}},
      {3, {400, 10, 10}, false, 996, {{576, 0, 400}}},
      // An unknown type carries no plane.
      {7, {30, 20, 10}, false, 636, {}},
      {0, {0, 0, 0}, false, 576, {}},
      // A missing second plane leaves its place zero.
      {1, {100, 25, 25}, true, 726, {{576, 0, 100}, {701, 2, 25}}},
      // Longer than the slot: cut to it, the header still states the lengths.
      {0, {kSlot, 100, 100}, false, kSlot, {{576, 0, kSlot - 576}}},
  };
  VexaVideoFrameBufferConfig config;
  for (size_t i = 0; i < sizeof(config); ++i) {
    reinterpret_cast<char*>(&config)[i] = static_cast<char>(0x40 + i % 50);
  }
  uint32_t number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " size " << c.size);
    VexaVideoFrame frame{};
    frame.type = static_cast<VexaVideoFrameType>(c.type);
    frame.width = 11;
    frame.height = -12;
    frame.strides[0] = 13;
    frame.strides[1] = 14;
    frame.strides[2] = 15;
    for (int p = 0; p < 3; ++p) {
      frame.planes[p] = planes[p].data();
      frame.plane_lengths[p] = c.lengths[p];
    }
    if (c.null_plane2) frame.planes[1] = nullptr;
    frame.frame_number = ++number;
    frame.capture_time_ns = -(int64_t{1} << 40);
    frame.rotation = 270;
    host_->OnVideoFrameReceived(frame, config);

    const auto received = parent_->frames().WaitForFrame();
    ASSERT_TRUE(received);
    ASSERT_EQ(received->bytes.size(), c.size);
    const VexaVideoFrameHeader& h = received->header;
    EXPECT_EQ(h.frame_type, static_cast<uint32_t>(c.type));
    const int32_t picture[5] = {11, -12, 13, 14, 15};
    EXPECT_EQ(0, std::memcmp(h.picture, picture, sizeof(picture)));
    EXPECT_EQ(0, std::memcmp(h.plane_length, c.lengths, sizeof(c.lengths)));
    EXPECT_EQ(h.attribute1, static_cast<int32_t>(number));
    EXPECT_EQ(h.attribute2, -(int64_t{1} << 40));
    EXPECT_EQ(h.attribute3, 270);
    EXPECT_EQ(0, std::memcmp(h.config, &config, sizeof(config)));
    EXPECT_EQ(h.reserved, 0u);

    std::string expected(c.size, '\0');
    for (const Span& span : c.spans) {
      std::memcpy(&expected[span.at], planes[span.plane].data(), span.count);
    }
    EXPECT_TRUE(received->bytes.compare(576, std::string::npos, expected, 576) == 0)
        << "the planes are not where the layout puts them";
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

namespace talvor {
namespace vexa {
namespace test {
namespace {

// The capture thread keeps delivering frames while the host object is
// deleted; with nobody reading the raw-data channel it is blocked in a send.
// Deleting the host must end that send and stop the frame path before the
// sender goes, so no frame reaches a destroyed sender (the sanitizer build
// sees any that does) and the deletion does not hang.
TEST_F(HostInProcess, DeletingTheHostWhileFramesFlowIsSafe) {
  const char params[] = R"({"width":32,"height":4,"fps":0,"frames":0})";
  VexaApiCallMessage call{};
  const int length = EncodeApiCall(4, params, nullptr, 0, &call);
  const size_t from = parent_->messages().Count();
  host_->OnMessageReceived(3, reinterpret_cast<const char*>(&call), length);
  ASSERT_TRUE(parent_->messages().WaitForEvent("onScreenCaptureStarted", "", from));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  auto deleted = std::async(std::launch::async, [this] { host_.reset(); });
  if (deleted.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
    ADD_FAILURE() << "deleting the host did not end";
    std::_Exit(1);  // the host object is stuck; nothing can be unwound
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

// The engine's WebRTC channel against a real media server (Janus) inside a
// private network namespace: scripts/janus-netns.sh starts the server and
// runs this program; outside it the tests skip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "talvor_rtc_wrapper/vexa_rtc_engine.h"
#include "tests/engine/engine_test_support.h"

namespace talvor {
namespace vexa {
namespace rtc {
namespace {

using testing_support::RecordedEvent;
using testing_support::RecordingHandler;

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The states of the onConnectionStateChanged events so far, in order.
std::vector<std::string> States(RecordingHandler& handler) {
  std::vector<std::string> states;
  for (const RecordedEvent& event : handler.Named("onConnectionStateChanged")) {
    states.push_back(nlohmann::json::parse(event.data).value("state", ""));
  }
  return states;
}

bool HasState(RecordingHandler& handler, const std::string& state, std::size_t count = 1) {
  return handler.WaitFor([&](const std::vector<RecordedEvent>& events) {
    std::size_t seen = 0;
    for (const RecordedEvent& event : events) {
      if (event.name == "onConnectionStateChanged" &&
          nlohmann::json::parse(event.data).value("state", "") == state) {
        ++seen;
      }
    }
    return seen >= count;
  });
}

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = EnvOrEmpty("VEXA_JANUS_URL");
    if (EnvOrEmpty("VEXA_NETNS") != "1" || server_.empty()) {
      GTEST_SKIP() << "needs a media server in a private network namespace: "
                      "run through scripts/janus-netns.sh";
    }
    SetJsonParameterMode(JsonParameterMode::kNone);
    engine_ = std::make_unique<VexaRtcEngine>(nullptr, EngineType::kScreenShare, nullptr);
    ASSERT_EQ(engine_->SetEventHandler(&engine_events_), 0);
    ASSERT_EQ(engine_->channel()->SetEventHandler(&channel_events_), 0);
  }
  void TearDown() override { engine_.reset(); }

  int Call(ApiTypeEngine api, const nlohmann::json& params) {
    return engine_->CallApi(api, params.is_null() ? "" : params.dump().c_str(), result_);
  }
  int Join(const std::string& room, uint32_t uid, const std::string& server) {
    return Call(ApiTypeEngine::kJoinChannel, {{"channel", room}, {"uid", uid}, {"server", server}});
  }

  std::string server_;
  std::unique_ptr<VexaRtcEngine> engine_;
  RecordingHandler engine_events_;
  RecordingHandler channel_events_;
  char result_[kVexaResultSize] = {};
};

TEST_F(ChannelTest, JoinPublishesUntilLeaveAndCanJoinAgain) {
  ASSERT_EQ(Call(ApiTypeEngine::kStartScreenCapture, {{"width", 640}, {"height", 360}, {"fps", 30}}), 0);
  ASSERT_EQ(Join("room-a", 7, server_), 0) << result_;
  ASSERT_EQ(channel_events_.WaitForNamed("onJoinChannelSuccess").size(), 1u);
  ASSERT_TRUE(HasState(channel_events_, "connected"));
  const auto stats = channel_events_.WaitForNamed("onLocalVideoStats", 2);
  ASSERT_GE(stats.size(), 2u);
  const auto last = nlohmann::json::parse(stats.back().data);
  EXPECT_GT(last.value("fps", 0.0), 5.0) << stats.back().data;
  EXPECT_GT(last.value("kbps", 0.0), 10.0) << stats.back().data;

  ASSERT_EQ(Call(ApiTypeEngine::kLeaveChannel, nullptr), 0) << result_;
  EXPECT_EQ(States(channel_events_), (std::vector<std::string>{"connecting", "connected", "disconnected"}));
  channel_events_.Clear();
  ASSERT_EQ(Join("room-a", 7, server_), 0) << result_;
  ASSERT_EQ(channel_events_.WaitForNamed("onJoinChannelSuccess").size(), 1u);
  ASSERT_EQ(Call(ApiTypeEngine::kLeaveChannel, nullptr), 0) << result_;
}

}  // namespace
}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

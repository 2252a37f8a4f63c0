// The engine's WebRTC channel against a real media server (Janus) inside a
// private network namespace: scripts/janus-netns.sh starts the server and
// runs this program; outside it the tests skip.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "parent/host_controller.h"
#include "talvor_rtc_wrapper/vexa_rtc_engine.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/launched_child.h"
#include "tests/support/unique_name.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

using namespace ::talvor::vexa::rtc;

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

// Joining takes ICE and DTLS; on a loaded machine under a sanitizer that
// can outlast one standard wait.
bool JoinSucceeded(RecordingHandler& handler) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!handler.WaitForNamed("onJoinChannelSuccess").empty()) return true;
  }
  return false;
}

std::string AllEvents(RecordingHandler& handler) {
  std::string out;
  for (const RecordedEvent& event : handler.events()) out += event.name + " " + event.data + "\n";
  return out;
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

constexpr auto kProcessWait = std::chrono::seconds(40);

// Runs "janus-netns.sh ctl ARGS..." and returns its standard output; fails
// the test when it does not succeed.
std::string JanusControl(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"ctl"};
  all.insert(all.end(), args.begin(), args.end());
  LaunchedChild control;
  EXPECT_TRUE(control.Start(EnvOrEmpty("VEXA_JANUS_SCRIPT"), all, LaunchedChild::kCollectOutput));
  EXPECT_TRUE(control.WaitForExit(std::chrono::seconds(30)));
  EXPECT_EQ(control.exit_code(), 0) << "janus-netns.sh ctl " << args.front();
  std::string out = control.standard_output();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool InNamespaceWithServer() {
  return EnvOrEmpty("VEXA_NETNS") == "1" && !EnvOrEmpty("VEXA_JANUS_URL").empty() &&
         !EnvOrEmpty("VEXA_JANUS_SCRIPT").empty();
}

#define SKIP_OUTSIDE_NAMESPACE()                                                \
  if (!InNamespaceWithServer()) {                                               \
    GTEST_SKIP() << "needs a media server in a private network namespace: "     \
                    "run through scripts/janus-netns.sh";                       \
  }

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_OUTSIDE_NAMESPACE();
    server_ = EnvOrEmpty("VEXA_JANUS_URL");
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
    return Call(ApiTypeEngine::kJoinChannel,
                {{"channel", room}, {"uid", uid}, {"server", server}, {"admin_key", EnvOrEmpty("VEXA_ADMIN_KEY")}});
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
  ASSERT_TRUE(JoinSucceeded(channel_events_)) << AllEvents(channel_events_);
  ASSERT_TRUE(HasState(channel_events_, "connected"));
  const auto stats = channel_events_.WaitForNamed("onLocalVideoStats", 2);
  ASSERT_GE(stats.size(), 2u);
  const auto last = nlohmann::json::parse(stats.back().data);
  EXPECT_GT(last.value("fps", 0.0), 5.0) << stats.back().data;
  EXPECT_GT(last.value("kbps", 0.0), 10.0) << stats.back().data;

  ASSERT_EQ(Call(ApiTypeEngine::kLeaveChannel, nullptr), 0) << result_;
  // Raised before the leave returned, delivered by the event thread.
  ASSERT_TRUE(HasState(channel_events_, "disconnected"));
  EXPECT_EQ(States(channel_events_), (std::vector<std::string>{"connecting", "connected", "disconnected"}));
  channel_events_.Clear();
  ASSERT_EQ(Join("room-a", 7, server_), 0) << result_;
  ASSERT_TRUE(JoinSucceeded(channel_events_)) << AllEvents(channel_events_);
  ASSERT_EQ(Call(ApiTypeEngine::kLeaveChannel, nullptr), 0) << result_;
}

// Waits for an onLocalVideoStats whose data satisfies `done` among the next
// `reports` raised after the first `after` of them. The rate moves once a
// report, so the bound is in reports, not in time: a loaded machine delays
// the reports but does not change how many a climb takes. Each report is
// waited for up to the standard wait; none in that time fails the wait.
bool StatsReachWithin(RecordingHandler& handler, std::size_t after, std::size_t reports,
                      const std::function<bool(const nlohmann::json&)>& done) {
  enum class Outcome { kPending, kReached, kMissed };
  std::size_t seen = 0;
  const auto judge = [&](const std::vector<RecordedEvent>& events) {
    seen = 0;
    for (const RecordedEvent& event : events) {
      if (event.name != "onLocalVideoStats" || ++seen <= after) continue;
      if (seen > after + reports) return Outcome::kMissed;
      if (done(nlohmann::json::parse(event.data))) return Outcome::kReached;
    }
    return Outcome::kPending;
  };
  for (;;) {
    const std::size_t before = handler.Named("onLocalVideoStats").size();
    Outcome outcome = Outcome::kPending;
    const bool moved = handler.WaitFor([&](const std::vector<RecordedEvent>& events) {
      outcome = judge(events);
      return outcome != Outcome::kPending || seen > before;
    });
    if (outcome != Outcome::kPending) return outcome == Outcome::kReached;
    if (!moved) return false;
  }
}

// A link narrower than the share's rate (the namespace's shaper): the share
// lowers its rate below it, and climbs back to the rate asked for once the
// link is wide again.
TEST_F(ChannelTest, ANarrowLinkLowersTheRateAndAWideOneBringsItBack) {
  static constexpr int kAskedKbps = 800;
  ASSERT_EQ(Call(ApiTypeEngine::kStartScreenCapture,
                 {{"width", 640}, {"height", 360}, {"fps", 30}, {"pattern", "text"}}),
            0)
      << result_;
  ASSERT_EQ(Call(ApiTypeEngine::kJoinChannel,
                 {{"channel", "room-narrow"},
                  {"uid", 11},
                  {"server", server_},
                  {"bitrate_kbps", kAskedKbps},
                  {"admin_key", EnvOrEmpty("VEXA_ADMIN_KEY")}}),
            0)
      << result_;
  ASSERT_TRUE(JoinSucceeded(channel_events_)) << AllEvents(channel_events_);
  struct Widen {
    ~Widen() { JanusControl({"unshape"}); }
  } widen_at_the_end;
  // Down: the first report that shows the queue or the loss lowers the
  // target to a share of what arrived (a quarter of the rate asked for);
  // a few reports pass before the queue shows.
  static constexpr std::size_t kReportsToLower = 15;
  // Up: after the hold, the slow probe near the narrow link's rate (from
  // 0.85 to 1.15 of it at 3% of it a report: 10 reports), then 8% a report
  // from about 230 to 720 kbit/s (15 reports); a margin for reports made
  // while the queue of the narrow link was still in flight, and for a
  // round-trip time raised now and then by a loaded machine (each such back
  // off costs about four reports).
  static constexpr std::size_t kReportsToClimb = 50;
  JanusControl({"shape", "200"});
  EXPECT_TRUE(StatsReachWithin(channel_events_, channel_events_.Named("onLocalVideoStats").size(), kReportsToLower,
                               [](const nlohmann::json& s) { return s.value("target_kbps", kAskedKbps) <= kAskedKbps / 2; }))
      << AllEvents(channel_events_);
  JanusControl({"unshape"});
  EXPECT_TRUE(StatsReachWithin(channel_events_, channel_events_.Named("onLocalVideoStats").size(), kReportsToClimb,
                               [](const nlohmann::json& s) { return s.value("target_kbps", 0) >= kAskedKbps * 9 / 10; }))
      << AllEvents(channel_events_);
  EXPECT_EQ(States(channel_events_), (std::vector<std::string>{"connecting", "connected"}));
  ASSERT_EQ(Call(ApiTypeEngine::kLeaveChannel, nullptr), 0) << result_;
}

bool HasEvent(RecordingHandler& handler, const std::string& name, const std::string& text) {
  return handler.WaitFor([&](const std::vector<RecordedEvent>& events) {
    for (const RecordedEvent& event : events) {
      if (event.name == name && event.data.find(text) != std::string::npos) return true;
    }
    return false;
  });
}

TEST_F(ChannelTest, ServerNotRunningFailsTheJoinAndALaterJoinWorks) {
  JanusControl({"stop"});
  ASSERT_EQ(Join("room-b", 3, server_), 0) << result_;
  ASSERT_TRUE(HasState(channel_events_, "failed"));
  const auto errors = channel_events_.Named("onError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].data.find("Connection refused"), std::string::npos) << errors[0].data;
  EXPECT_EQ(States(channel_events_), (std::vector<std::string>{"connecting", "failed"}));
  EXPECT_TRUE(channel_events_.Named("onJoinChannelSuccess").empty());
  // The failed join left the channel: leaving is refused, joining works.
  EXPECT_EQ(Call(ApiTypeEngine::kLeaveChannel, nullptr), kVexaResultWrongState);
  JanusControl({"start"});
  channel_events_.Clear();
  ASSERT_EQ(Join("room-b", 3, server_), 0) << result_;
  EXPECT_TRUE(JoinSucceeded(channel_events_)) << AllEvents(channel_events_);
}

TEST_F(ChannelTest, AWrongTokenIsRefusedAndTheRightOneAccepted) {
  JanusControl({"restart", "--token-secret", "vexa-test-secret"});
  const std::string token = JanusControl({"token"});
  ASSERT_FALSE(token.empty());
  for (const std::string& wrong : {std::string(), std::string("not-a-token")}) {
    channel_events_.Clear();
    ASSERT_EQ(Call(ApiTypeEngine::kJoinChannel,
                   {{"channel", "room-c"}, {"uid", 4}, {"server", server_}, {"token", wrong}, {"admin_key", EnvOrEmpty("VEXA_ADMIN_KEY")}}),
              0);
    ASSERT_TRUE(HasState(channel_events_, "failed")) << "token '" << wrong << "'";
    EXPECT_TRUE(HasEvent(channel_events_, "onError", "403")) << "token '" << wrong << "'";
  }
  channel_events_.Clear();
  ASSERT_EQ(Call(ApiTypeEngine::kJoinChannel,
                 {{"channel", "room-c"}, {"uid", 4}, {"server", server_}, {"token", token}, {"admin_key", EnvOrEmpty("VEXA_ADMIN_KEY")}}),
            0);
  EXPECT_TRUE(JoinSucceeded(channel_events_)) << AllEvents(channel_events_);
  ASSERT_EQ(Call(ApiTypeEngine::kLeaveChannel, nullptr), 0);
  JanusControl({"restart"});
}

TEST_F(ChannelTest, OtherPublishersOfTheRoomComeAndGo) {
  VexaRtcEngine other(nullptr, EngineType::kScreenShare, nullptr);
  RecordingHandler other_events;
  ASSERT_EQ(other.channel()->SetEventHandler(&other_events), 0);
  ASSERT_EQ(Join("room-d", 21, server_), 0);
  ASSERT_TRUE(JoinSucceeded(channel_events_)) << AllEvents(channel_events_);
  char result[kVexaResultSize] = {};
  const std::string join = nlohmann::json({{"channel", "room-d"}, {"uid", 22}, {"server", server_}, {"admin_key", EnvOrEmpty("VEXA_ADMIN_KEY")}}).dump();
  ASSERT_EQ(other.CallApi(ApiTypeEngine::kJoinChannel, join.c_str(), result), 0);
  ASSERT_TRUE(JoinSucceeded(other_events)) << AllEvents(other_events);
  // Each sees the other; the first also sees the second go.
  EXPECT_TRUE(HasEvent(channel_events_, "onUserJoined", "{\"uid\":22}"));
  EXPECT_TRUE(HasEvent(other_events, "onUserJoined", "{\"uid\":21}"));
  ASSERT_EQ(other.CallApi(ApiTypeEngine::kLeaveChannel, "", result), 0);
  EXPECT_TRUE(HasEvent(channel_events_, "onUserOffline", "{\"uid\":22}"));
}

// A server that stops answering for a while (paused), or that dies and comes
// back (restarted: the session is gone, so the engine joins afresh), makes
// the channel "reconnecting" and then "connected" again, without an error,
// and the video flows on. One vexa-watch run sees the pictures before and
// after: it subscribes afresh once the publisher is back.
struct ReconnectCase {
  const char* name;
  const char* interrupt;  // janus-netns.sh ctl command that takes the server away
  const char* mend;       // ... and the one that gives it back
  // The viewer's subscription ends with the server and is made afresh; a
  // paused server keeps it, and the pictures merely pause.
  bool viewer_resubscribes;
};

class ChannelReconnectTest : public ChannelTest, public ::testing::WithParamInterface<ReconnectCase> {};

TEST_P(ChannelReconnectTest, ReportsReconnectingAndComesBack) {
  const ReconnectCase& c = GetParam();
  const std::string room = std::string("room-") + c.name;
  ASSERT_EQ(Call(ApiTypeEngine::kStartScreenCapture,
                 {{"width", 320}, {"height", 180}, {"fps", 30}, {"pattern", "blocks"}}),
            0);
  ASSERT_EQ(Join(room, 9, server_), 0) << result_;
  ASSERT_TRUE(JoinSucceeded(channel_events_)) << AllEvents(channel_events_);

  // The viewer records, so that the test sees its pictures arrive while it
  // runs: the file grows by a picture at a time.
  const std::string record = "/tmp/" + UniqueName("vexa_reconnect") + ".y4m";
  const std::string summary_path = record + ".json";
  LaunchedChild watch;
  ASSERT_TRUE(watch.Start(VEXA_WATCH_PATH,
                          {"--server", server_, "--channel", room, "--wait", "30", "--check", "blocks", "--record",
                           record, "--json", summary_path, "--quiet"},
                          LaunchedChild::kCollectOutput));
  const auto file_size = [&record] {
    std::error_code error;
    const auto size = std::filesystem::file_size(record, error);
    return error ? std::uintmax_t{0} : size;
  };
  constexpr std::uintmax_t kPicture = 320 * 180 * 3 / 2;
  const auto grows_past = [&](std::uintmax_t size) {
    const auto deadline = std::chrono::steady_clock::now() + kProcessWait;
    while (file_size() < size + 10 * kPicture) {
      if (std::chrono::steady_clock::now() >= deadline || !watch.running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  };
  ASSERT_TRUE(grows_past(0)) << "vexa-watch saw no pictures before the interruption";

  JanusControl({c.interrupt});
  const bool reconnecting = HasState(channel_events_, "reconnecting");
  JanusControl({c.mend});
  ASSERT_TRUE(reconnecting) << AllEvents(channel_events_);
  ASSERT_TRUE(HasState(channel_events_, "connected", 2)) << AllEvents(channel_events_);
  EXPECT_EQ(States(channel_events_), (std::vector<std::string>{"connecting", "connected", "reconnecting", "connected"}));
  EXPECT_TRUE(channel_events_.Named("onError").empty()) << AllEvents(channel_events_);
  channel_events_.Clear();
  const auto stats = channel_events_.WaitForNamed("onLocalVideoStats", 2);
  ASSERT_GE(stats.size(), 2u);
  EXPECT_GT(nlohmann::json::parse(stats.back().data).value("fps", 0.0), 5.0) << stats.back().data;

  // The viewer's pictures go on; a watch that is ended by a signal reports
  // what it saw, with the status of an interrupt.
  const bool watched_on = grows_past(file_size());
  if (watch.running()) kill(static_cast<pid_t>(watch.pid()), SIGTERM);
  if (!watch.WaitForExit(kProcessWait)) {
    watch.Kill();
    ASSERT_TRUE(watch.WaitForExit(std::chrono::seconds(5)));
    FAIL() << "vexa-watch did not end";
  }
  const std::string output = watch.standard_output() + watch.standard_error();
  EXPECT_TRUE(watched_on) << output;
  EXPECT_EQ(watch.exit_code(), 130) << output;  // interrupted
  std::ifstream in(summary_path);
  const nlohmann::json summary = nlohmann::json::parse(in, nullptr, false);
  std::remove(record.c_str());
  std::remove(summary_path.c_str());
  ASSERT_FALSE(summary.is_discarded()) << output;
  const nlohmann::json gaps = summary.value("gaps", nlohmann::json::array());
  if (c.viewer_resubscribes) {
    ASSERT_GE(gaps.size(), 1u) << output;
    EXPECT_GT(gaps.front().value("after_frames", 0), 0) << output;
    EXPECT_GE(summary.value("frames", 0), gaps.back().value("after_frames", 0) + 10) << output;
  }
  EXPECT_EQ(summary.value("ended", "?"), "") << output;
  const nlohmann::json check = summary.value("check", nlohmann::json::object());
  EXPECT_EQ(check.value("unreadable", -1), 0) << output;
  EXPECT_EQ(check.value("out_of_order", -1), 0) << output;
  EXPECT_EQ(check.value("colour_bad", -1), 0) << output;

  ASSERT_EQ(Call(ApiTypeEngine::kLeaveChannel, nullptr), 0) << result_;
  ASSERT_TRUE(HasState(channel_events_, "disconnected"));
}

INSTANTIATE_TEST_SUITE_P(Server, ChannelReconnectTest,
                         ::testing::Values(ReconnectCase{"paused", "pause", "resume", false},
                                           ReconnectCase{"restarted", "kill", "start", true}),
                         [](const ::testing::TestParamInfo<ReconnectCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

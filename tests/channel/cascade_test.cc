// A share fanned out over a cascade of media servers (an origin and two
// edges, each its own server in the test's namespace), and a share whose
// sharer and viewer reach the server through a TURN relay only.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/channel/share_fixture.h"
#include "tests/support/launched_child.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

namespace fs = std::filesystem;

// Runs vexa-share with relays to one or both edge servers, puts vexa-watch viewers on those edges
// and judges the outcome from outside: by exit codes, the share's event log and the files the
// viewers write. The fixture takes the edge addresses from the environment, turns them into the
// share's arguments and searches the log for relay states. Each test waits for a relay to be "up"
// before it starts a viewer on that edge. Two of the tests also stop or kill an edge and start it
// again while the share runs, and expect the relay to come back without a new share.
class CascadeTest : public ShareFixture {
 protected:
  void SetUp() override {
    ShareFixture::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the lines
    // below would still run.
    if (IsSkipped()) return;
    edges_ = {Env("VEXA_JANUS_URL_2"), Env("VEXA_JANUS_URL_3")};
    if (edges_[0].empty() || edges_[1].empty()) {
      GTEST_SKIP() << "needs three media servers: run through scripts/janus-netns.sh --servers 3";
    }
  }

  // The share with a relay to each of `edges`.
  std::vector<std::string> CascadeArgs(const std::string& room, const std::string& seconds,
                                       const std::vector<std::string>& edges) const {
    std::vector<std::string> args = ShareArgs(room, seconds);
    // Each edge adds its own flag and value: two edges give "--relay A --relay B", and an empty
    // list leaves a plain share.
    for (const std::string& edge : edges) args.insert(args.end(), {"--relay", edge});
    return args;
  }

  // Waits until vexa-share's event log holds `count` relay events of `edge`
  // in `state` ("up", "unreachable", "down", "removed").
  bool WaitForRelay(const std::string& edge, const std::string& state, int count = 1) const {
    // The count starts from zero on each look at the log, so `count` is a total over the log and
    // not the number of events since this call. An event logged before the call satisfies the wait
    // too.
    return WaitForLog([&](const std::string& log) {
      int seen = 0;
      std::istringstream lines(log);
      std::string line;
      while (std::getline(lines, line)) {
        // Parsing with exceptions off turns a line that is not valid JSON, such as one only half
        // written, into a value that is no object. It must be skipped before value(), which throws
        // on anything but an object.
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_object() || event.value("event", "") != "onRelayStateChanged") continue;
        // The "data" field is a string that itself holds JSON, hence the second parse. A missing
        // field parses as empty text, which is no object and is not counted.
        const nlohmann::json data = nlohmann::json::parse(event.value("data", ""), nullptr, false);
        if (data.is_object() && data.value("relay", "") == edge && data.value("state", "") == state) ++seen;
      }
      return seen >= count;
    });
  }

  // After a failed wait: what the share said, once it is ended.
  std::string Explain(LaunchedChild* share) const {
    // This ends the share, so it belongs only in the message of a fatal assertion: gtest evaluates
    // the streamed message only when the assertion fails.
    share->Kill();
    (void)share->WaitForExit(kRunLimit);
    return "event log:\n" + Log() + "\nvexa-share:\n" + share->standard_output() + share->standard_error();
  }

  // Index 0 is the server that the control script calls 2, index 1 the one it calls 3.
  std::vector<std::string> edges_;
};

TEST_F(CascadeTest, ViewersOnEveryEdgeWatchTheShareAndSeeItEnd) {
  LaunchedChild share;
  ASSERT_TRUE(share.Start(VEXA_SHARE_PATH, CascadeArgs("room-cascade", "20", edges_), LaunchedChild::kCollectOutput));
  for (const std::string& edge : edges_) ASSERT_TRUE(WaitForRelay(edge, "up")) << Log();

  // Held by pointer, so that a growing vector never moves a child that is already running.
  std::vector<std::unique_ptr<LaunchedChild>> checks;
  std::vector<std::unique_ptr<LaunchedChild>> to_the_end;
  for (size_t i = 0; i < edges_.size(); ++i) {
    checks.push_back(std::make_unique<LaunchedChild>());
    ASSERT_TRUE(checks.back()->Start(VEXA_WATCH_PATH,
                                     {"--server", edges_[i], "--channel", "room-cascade", "--frames", "30",
                                      "--check", "blocks", "--quiet", "--arrivals",
                                      Path("arrivals-" + std::to_string(i))},
                                     LaunchedChild::kCollectOutput));
    // Watches until the share ends, and must say so.
    to_the_end.push_back(std::make_unique<LaunchedChild>());
    // With neither --frames nor --duration given, this viewer has no limit of its own that could
    // end it before the share does.
    ASSERT_TRUE(to_the_end.back()->Start(VEXA_WATCH_PATH,
                                         {"--server", edges_[i], "--channel", "room-cascade", "--wait", "1",
                                          "--quiet", "--json", Path("end-" + std::to_string(i) + ".json")},
                                         LaunchedChild::kCollectOutput));
  }
  // A load viewer: counts the frames that reach the edge, decodes none.
  LaunchedChild counter;
  ASSERT_TRUE(counter.Start(VEXA_WATCH_PATH,
                            {"--server", edges_[0], "--channel", "room-cascade", "--frames", "30", "--no-decode",
                             "--quiet", "--json", Path("counted.json")},
                            LaunchedChild::kCollectOutput));
  for (auto& check : checks) {
    ASSERT_TRUE(check->WaitForExit(kRunLimit)) << "vexa-watch did not end";
    EXPECT_EQ(check->exit_code(), 0) << check->standard_error();
  }
  // Each checked picture's frame number and arrival time, both rising.
  for (size_t i = 0; i < edges_.size(); ++i) {
    std::istringstream lines(ReadFile(Path("arrivals-" + std::to_string(i))));
    long pictures = 0;
    // Starting at -1 lets a first picture numbered 0 pass the strict comparison below.
    int64_t number = -1;
    int64_t when = -1;
    int64_t next_number = 0;
    int64_t next_when = 0;
    while (lines >> next_number >> next_when) {
      // Numbers must rise strictly but may jump, while times may be equal: "3 100" then "5 100"
      // passes, "3 100" then "3 140" fails as a repeated picture.
      EXPECT_GT(next_number, number);
      EXPECT_GE(next_when, when);
      number = next_number;
      when = next_when;
      ++pictures;
    }
    // An empty arrivals file would pass the loop without a single comparison; this count makes it
    // fail.
    EXPECT_GE(pictures, 30) << "edge " << i;
  }
  ASSERT_TRUE(counter.WaitForExit(kRunLimit)) << "vexa-watch --no-decode did not end";
  EXPECT_EQ(counter.exit_code(), 0) << counter.standard_error();
  const nlohmann::json counted = ReadJson(Path("counted.json"));
  // The defaults are the failing values, so a summary that lacks "decoded" or "frames" does not
  // pass.
  EXPECT_FALSE(counted.value("decoded", true)) << counted.dump();
  EXPECT_GE(counted.value("frames", 0), 30) << counted.dump();
  ASSERT_TRUE(share.WaitForExit(kRunLimit)) << "vexa-share did not end";
  EXPECT_EQ(share.exit_code(), 0) << share.standard_error();
  for (size_t i = 0; i < to_the_end.size(); ++i) {
    ASSERT_TRUE(to_the_end[i]->WaitForExit(kRunLimit)) << "vexa-watch did not see the end";
    // The remote publisher's leaving the edge is the share's end, as on the origin.
    EXPECT_EQ(to_the_end[i]->exit_code(), 0) << to_the_end[i]->standard_error();
    EXPECT_NE(to_the_end[i]->standard_error().find("the share ended"), std::string::npos)
        << to_the_end[i]->standard_error();
    const nlohmann::json summary = ReadJson(Path("end-" + std::to_string(i) + ".json"));
    EXPECT_GT(summary.value("frames", 0), 0) << summary.dump();
  }
  for (const std::string& edge : edges_) EXPECT_TRUE(WaitForRelay(edge, "removed")) << Log();
}

TEST_F(CascadeTest, AnEdgeThatRestartsIsSetUpAgainAndItsViewerResumes) {
  LaunchedChild share;
  ASSERT_TRUE(share.Start(VEXA_SHARE_PATH, CascadeArgs("room-restart", "30", {edges_[0]}),
                          LaunchedChild::kCollectOutput));
  ASSERT_TRUE(WaitForRelay(edges_[0], "up")) << Log();
  // Waits at most 5 s for the publisher to be back on the edge.
  LaunchedChild watch;
  ASSERT_TRUE(watch.Start(VEXA_WATCH_PATH,
                          {"--server", edges_[0], "--channel", "room-restart", "--wait", "5", "--duration", "12",
                           "--check", "blocks", "--quiet", "--json", Path("watch.json"), "--record",
                           Path("edge.y4m")},
                          LaunchedChild::kCollectOutput));
  // The viewer has pictures once its recording holds a frame.
  ASSERT_TRUE(WaitForFile(Path("edge.y4m"), "FRAME")) << "no picture reached the edge's viewer";
  // Killed only once the viewer has recorded a picture, so that the outage falls between pictures
  // and not before the first one.
  Janus({"--server", "2", "kill"});
  Janus({"--server", "2", "start"});
  // The "up" from before the kill is still in the log, so waiting for one event would return at
  // once; the second proves that the relay was set up again.
  ASSERT_TRUE(WaitForRelay(edges_[0], "up", 2)) << Log();
  ASSERT_TRUE(watch.WaitForExit(kRunLimit)) << "vexa-watch did not end";
  EXPECT_EQ(watch.exit_code(), 0) << watch.standard_error();
  const nlohmann::json summary = ReadJson(Path("watch.json"));
  // One outage must give exactly one gap. A summary without "gaps" counts as an empty array and
  // fails.
  EXPECT_EQ(summary.value("gaps", nlohmann::json::array()).size(), 1u) << summary.dump();
  // Can be checked this late because the log keeps earlier events.
  EXPECT_TRUE(WaitForRelay(edges_[0], "down")) << Log();
  ASSERT_TRUE(share.WaitForExit(kRunLimit)) << "vexa-share did not end";
  EXPECT_EQ(share.exit_code(), 0) << share.standard_error();
}

TEST_F(CascadeTest, AnEdgeDownAtTheStartIsReportedAndSetUpWhenItComes) {
  // Stopped before the share starts, so that the relay's first attempt finds no server.
  Janus({"--server", "3", "stop"});
  LaunchedChild share;
  ASSERT_TRUE(share.Start(VEXA_SHARE_PATH, CascadeArgs("room-late", "30", {edges_[1]}), LaunchedChild::kCollectOutput));
  ASSERT_TRUE(WaitForRelay(edges_[1], "unreachable")) << Explain(&share);
  // Checked while the edge is still stopped: an unreachable relay must not keep the share from
  // joining its channel.
  ASSERT_TRUE(WaitForLog([](const std::string& log) { return log.find("onJoinChannelSuccess") != std::string::npos; }))
      << Log();
  Janus({"--server", "3", "start"});
  ASSERT_TRUE(WaitForRelay(edges_[1], "up")) << Log();
  LaunchedChild watch;
  ASSERT_TRUE(watch.Start(VEXA_WATCH_PATH,
                          {"--server", edges_[1], "--channel", "room-late", "--frames", "30", "--check", "blocks",
                           "--quiet"},
                          LaunchedChild::kCollectOutput));
  ASSERT_TRUE(watch.WaitForExit(kRunLimit)) << "vexa-watch did not end";
  EXPECT_EQ(watch.exit_code(), 0) << watch.standard_error();
  ASSERT_TRUE(share.WaitForExit(kRunLimit)) << "vexa-share did not end";
  EXPECT_EQ(share.exit_code(), 0) << share.standard_error();
  // Besides the logged event, the share must name the unreachable edge in its own output, which is
  // read once it has ended.
  EXPECT_NE(share.standard_output().find("relay " + edges_[1] + ": unreachable"), std::string::npos)
      << share.standard_output();
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

// vexa-share with --server: the share reaches a viewer through the media
// server, and a room that cannot be joined or a server that dies ends the
// share with its own status and the cause in the summary.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/launched_child.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/unique_name.h"

namespace vexa {
namespace test {
namespace {

namespace fs = std::filesystem;

constexpr auto kRunLimit = std::chrono::seconds(60);
constexpr int kExitChannelFailed = 8;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs "janus-netns.sh ctl ARGS..." and gives its output without the line end.
std::string Janus(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"ctl"};
  all.insert(all.end(), args.begin(), args.end());
  LaunchedChild control;
  EXPECT_TRUE(control.Start(Env("VEXA_JANUS_SCRIPT"), all, LaunchedChild::kCollectOutput));
  EXPECT_TRUE(control.WaitForExit(std::chrono::seconds(30)));
  EXPECT_EQ(control.exit_code(), 0) << "janus-netns.sh ctl " << args.front();
  std::string out = control.standard_output();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class VexaShareChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = Env("VEXA_JANUS_URL");
    if (Env("VEXA_NETNS") != "1" || server_.empty() || Env("VEXA_JANUS_SCRIPT").empty()) {
      GTEST_SKIP() << "needs a media server in a private network namespace: run through "
                      "scripts/janus-netns.sh";
    }
    dir_ = fs::temp_directory_path() / vexa::test::UniqueName("vexa_share_channel");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // vexa-share sharing the block pattern into `room`, with its events and
  // summary in the test's folder.
  std::vector<std::string> ShareArgs(const std::string& room, const std::string& seconds) const {
    return {"--server", server_, "--channel", room, "--uid", "9", "--pattern", "blocks",
            "-W", "640", "-H", "360", "-d", seconds, "--no-snapshots", "--out", Path("out"),
            "--events", Path("events.jsonl"), "--json", Path("summary.json"), "-q"};
  }

  // Waits (bounded) until vexa-share's event log holds `text`.
  bool WaitForLoggedEvent(const std::string& text) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (std::chrono::steady_clock::now() < until) {
      if (ReadFile(Path("events.jsonl")).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Runs vexa-watch on `room` with `options` until it ends (a failure when
  // it does not end in time) and gives its JSON summary (discarded when it
  // wrote none).
  nlohmann::json Watch(const std::string& room, std::vector<std::string> options, LaunchedChild* watch) const {
    std::vector<std::string> args = {"--server", server_, "--channel", room, "--json", Path("watch.json"), "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    EXPECT_TRUE(watch->Start(VEXA_WATCH_PATH, args, LaunchedChild::kCollectOutput));
    if (!watch->WaitForExit(kRunLimit)) {
      ADD_FAILURE() << "vexa-watch did not end";
      return nlohmann::json::value_t::discarded;
    }
    std::ifstream file(Path("watch.json"));
    return nlohmann::json::parse(file, nullptr, false);
  }

  nlohmann::json Summary() const {
    std::ifstream file(Path("summary.json"));
    return nlohmann::json::parse(file, nullptr, false);
  }

  std::string server_;
  fs::path dir_;
};

TEST_F(VexaShareChannelTest, ViewerWatchesTheShareAndTheRunEndsInOrder) {
  LaunchedChild share;
  ASSERT_TRUE(share.Start(VEXA_SHARE_PATH, ShareArgs("room-share", "15"), LaunchedChild::kCollectOutput));
  ASSERT_TRUE(WaitForLoggedEvent("onJoinChannelSuccess")) << ReadFile(Path("events.jsonl"));

  LaunchedChild watch;
  const nlohmann::json watched = Watch("room-share", {"--frames", "30", "--check", "blocks"}, &watch);
  EXPECT_EQ(watch.exit_code(), 0) << watch.standard_error();
  ASSERT_TRUE(watched.is_object()) << watch.standard_error();
  EXPECT_EQ(watched.value("publisher", ""), "9");

  ASSERT_TRUE(share.WaitForExit(kRunLimit)) << "vexa-share did not end";
  EXPECT_EQ(share.exit_code(), 0) << share.standard_error();
  EXPECT_NE(share.standard_output().find("vexa-watch --server " + server_ + " --channel room-share"),
            std::string::npos)
      << share.standard_output();
  const nlohmann::json summary = Summary();
  ASSERT_TRUE(summary.is_object()) << share.standard_output();
  EXPECT_EQ(summary.value("outcome", ""), "completed");
  const nlohmann::json channel = summary.value("channel", nlohmann::json());
  EXPECT_EQ(channel.value("room", ""), "room-share");
  EXPECT_TRUE(channel.value("joined", false));
  // The run left the room itself: disconnected, and no error.
  EXPECT_EQ(channel.value("state", ""), "disconnected");
  EXPECT_EQ(channel.value("error", "?"), "");
  EXPECT_NE(ReadFile(Path("events.jsonl")).find("onLeaveChannel"), std::string::npos);
}

// Scrolling text through the server at a ninth of 1080p's area stays sharp:
// the viewer rebuilds every picture from its barcode and measures it.
TEST_F(VexaShareChannelTest, ScrollingTextReachesTheViewerSharp) {
  std::vector<std::string> args = ShareArgs("room-text", "20");
  *std::find(args.begin(), args.end(), "blocks") = "text";
  args.insert(args.end(), {"--bitrate", "600"});
  LaunchedChild share;
  ASSERT_TRUE(share.Start(VEXA_SHARE_PATH, args, LaunchedChild::kCollectOutput));
  ASSERT_TRUE(WaitForLoggedEvent("onJoinChannelSuccess")) << ReadFile(Path("events.jsonl"));
  LaunchedChild watch;
  const nlohmann::json watched =
      Watch("room-text", {"--frames", "90", "--check", "text", "--min-psnr", "28"}, &watch);
  EXPECT_EQ(watch.exit_code(), 0) << watch.standard_error();
  ASSERT_TRUE(watched.is_object()) << watch.standard_error();
  const nlohmann::json check = watched.value("check", nlohmann::json::object());
  EXPECT_EQ(check.value("pattern", ""), "text");
  EXPECT_GE(check.value("measured", 0), 80) << check.dump();
  EXPECT_GE(check["psnr_db"].value("p10", 0.0), 28.0) << check.dump();
  if (share.running()) kill(static_cast<pid_t>(share.pid()), SIGINT);
  ASSERT_TRUE(share.WaitForExit(kRunLimit)) << "vexa-share did not end";
}

// Each fault ends a share that asked for a minute at once with status 8,
// the cause in the summary, and the host stopped the orderly way.
TEST_F(VexaShareChannelTest, AChannelThatFailsEndsTheShareWithItsCause) {
  struct Case {
    const char* label;
    std::vector<std::string> before;  // janus-netns.sh ctl, before the run
    bool kill_when_joined;
    std::vector<std::string> after;  // and after it
    const char* cause;
    bool joined;
  };
  const Case cases[] = {
      {"server not running", {"stop"}, false, {"start"}, "Connection refused", false},
      {"wrong token", {"restart", "--token-secret", "vexa-test-secret"}, false, {"restart"}, "403",
       false},
      {"server killed", {}, true, {"start"}, "lost the server", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (!c.before.empty()) Janus(c.before);
    fs::remove(Path("events.jsonl"));
    std::vector<std::string> args = ShareArgs("room-fault", "60");
    if (c.before.size() > 1) args.insert(args.end(), {"--token", "not-a-token"});
    LaunchedChild share;
    ASSERT_TRUE(share.Start(VEXA_SHARE_PATH, args, LaunchedChild::kCollectOutput));
    if (c.kill_when_joined) {
      ASSERT_TRUE(WaitForLoggedEvent("onJoinChannelSuccess")) << ReadFile(Path("events.jsonl"));
      Janus({"kill"});
    }
    ASSERT_TRUE(share.WaitForExit(kRunLimit)) << "vexa-share did not end";
    Janus(c.after);
    EXPECT_EQ(share.exit_code(), kExitChannelFailed) << share.standard_error();
    EXPECT_NE(share.standard_error().find("the channel failed: "), std::string::npos)
        << share.standard_error();
    const nlohmann::json summary = Summary();
    ASSERT_TRUE(summary.is_object()) << share.standard_output();
    EXPECT_EQ(summary.value("outcome", ""), "channel failed");
    const nlohmann::json channel = summary.value("channel", nlohmann::json());
    EXPECT_NE(channel.value("error", "").find(c.cause), std::string::npos) << channel.dump();
    EXPECT_EQ(channel.value("joined", !c.joined), c.joined);
    EXPECT_FALSE(summary["host"].value("ended_on_its_own", true));
    EXPECT_FALSE(summary["host"].value("forced", true));
  }
}

// Without a display --preview ends vexa-watch at once with its own status,
// before anything is asked of the server (none listens at this address).
TEST(VexaWatch, PreviewWithoutADisplayEndsBeforeConnecting) {
  LaunchedChild watch;
  {
    const ScopedEnvironment no_display("DISPLAY");
    const ScopedEnvironment no_wayland("WAYLAND_DISPLAY");
    ASSERT_TRUE(watch.Start(VEXA_WATCH_PATH,
                            {"--server", "http://127.0.0.1:9/janus", "--channel", "any", "--preview"},
                            LaunchedChild::kCollectOutput));
  }
  ASSERT_TRUE(watch.WaitForExit(kRunLimit));
  EXPECT_EQ(watch.exit_code(), 4) << watch.standard_error();
  EXPECT_NE(watch.standard_error().find("--preview: "), std::string::npos) << watch.standard_error();
}

}  // namespace
}  // namespace test
}  // namespace vexa

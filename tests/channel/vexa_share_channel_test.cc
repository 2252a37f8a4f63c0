// vexa-share with --server: the share reaches a viewer through the media
// server, and a room that cannot be joined or a server that dies ends the
// share with its own status and the cause in the summary.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/channel/share_fixture.h"
#include "tests/support/launched_child.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/video_probe.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

namespace fs = std::filesystem;

constexpr int kExitChannelFailed = 8;

using VexaShareChannelTest = ShareFixture;

// Both ends record WebM: the share codes what it captured, the viewer keeps
// the VP8 it received.
TEST_F(VexaShareChannelTest, ViewerWatchesTheShareAndTheRunEndsInOrder) {
  std::vector<std::string> args = ShareArgs("room-share", "15");
  args.insert(args.end(), {"--record", Path("share.webm")});
  LaunchedChild share;
  ASSERT_TRUE(share.Start(VEXA_SHARE_PATH, args, LaunchedChild::kCollectOutput));
  ASSERT_TRUE(WaitForLoggedEvent("onJoinChannelSuccess")) << ReadFile(Path("events.jsonl"));

  LaunchedChild watch;
  const nlohmann::json watched =
      Watch("room-share", {"--frames", "30", "--check", "blocks", "--record", Path("watch.webm")}, &watch);
  EXPECT_EQ(watch.exit_code(), 0) << watch.standard_error();
  ASSERT_TRUE(watched.is_object()) << watch.standard_error();
  EXPECT_EQ(watched.value("publisher", ""), "9");
  // Every picture shown was recorded as it came, but for those before the
  // first key frame.
  const long recorded = watched.value("recorded_frames", 0L);
  EXPECT_LE(recorded, 30);
  EXPECT_GE(recorded, 20);
  ExpectPlayableVp8(Path("watch.webm"), 640, 360, recorded, watched.value("seconds", 0.0));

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
  const long shared = summary["recording"].value("frames", 0L);
  EXPECT_GT(shared, 0);
  EXPECT_LE(shared, summary.value("frames", 0L));
  ExpectPlayableVp8(Path("share.webm"), 640, 360, shared, summary.value("seconds", 0.0));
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
    if (c.before.size() > 1) {
      std::ofstream(Path("token")) << "not-a-token\n";
      args.insert(args.end(), {"--token-file", Path("token")});
    }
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

// Without decoding there are no pictures to check, record or show: the
// options are refused before anything is asked of the server.
TEST(VexaWatch, NoDecodeLeavesNoPicturesToCheckRecordOrShow) {
  const std::vector<std::vector<std::string>> refused = {{"--check", "blocks"}, {"--record", "x.y4m"}, {"--preview"},
                                                         {"--arrivals", "x.txt"}};
  for (const auto& extra : refused) {
    SCOPED_TRACE(extra.front());
    std::vector<std::string> args = {"--server", "http://127.0.0.1:9/janus", "--channel", "any", "--no-decode"};
    args.insert(args.end(), extra.begin(), extra.end());
    LaunchedChild watch;
    ASSERT_TRUE(watch.Start(VEXA_WATCH_PATH, args, LaunchedChild::kCollectOutput));
    ASSERT_TRUE(watch.WaitForExit(kRunLimit));
    EXPECT_EQ(watch.exit_code(), 1) << watch.standard_error();
    EXPECT_NE(watch.standard_error().find("--no-decode"), std::string::npos) << watch.standard_error();
  }
}

// vexa-watch and vexa-share as a person meets them: how a watch ends when
// the share ends, dies or stalls, what a wrong room or publisher says, what a
// wrong command line or a taken uid says, and rooms with secrets. Each case
// has its bound: a watch that has not ended by then has missed the end it
// should have noticed.
using Seconds = std::chrono::seconds;
constexpr uintmax_t kPicture = 640 * 360 * 3 / 2;

uintmax_t FileSize(const std::string& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

// Waits (bounded) until `done` holds; false when the bound passed or
// `child` ended first.
bool WaitFor(const std::function<bool()>& done, const LaunchedChild& child) {
  return WaitUntil(done, [&child] { return child.running(); });
}

// The viewer's cases, with a server of their own (a CTest entry of their own).
class VexaWatchCaseTest : public VexaShareChannelTest {
 protected:
  // Starts vexa-share with the block pattern in `room` and waits until the
  // room has its video.
  void StartShare(LaunchedChild* share, const std::string& room, const std::string& seconds,
                  std::vector<std::string> extra = {}) {
    const std::string events = Path(room + ".events.jsonl");
    std::vector<std::string> args = {"--server", server_, "--channel", room, "--pattern", "blocks",
                                     "-W", "640", "-H", "360", "-d", seconds, "--no-snapshots",
                                     "--out", Path(room + ".out"), "--events", events, "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(share->Start(VEXA_SHARE_PATH, args, LaunchedChild::kCollectOutput));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(events).find("onJoinChannelSuccess") != std::string::npos; }, *share))
        << ReadFile(events);
  }
};

// What happens to the share or the server once the viewer watches.
enum class Then {
  kNothing,         // the viewer runs alone
  kShareEnds,       // the share runs out its duration and leaves
  kShareKilled,     // vexa-share and its host die by SIGKILL
  kServerPaused,    // the server stops for 5 s, then the viewer is interrupted
  kInterruptWaiting,  // the viewer is interrupted while it waits for a publisher
};

TEST_F(VexaWatchCaseTest, TheViewerEndsAsTheCaseSays) {
  struct Case {
    const char* label;
    const char* share_seconds;  // null: no share
    std::vector<std::string> watch;  // vexa-watch's own options (room and server are added)
    Then then;
    Seconds bound;  // from the event to the viewer's end
    int status;
    const char* says;       // in the viewer's standard error (null: no check)
    const char* never;      // and never this (null: no check)
  };
  const Case cases[] = {
      {"the share ends", "10", {}, Then::kShareEnds, Seconds(5), 0, "the share ended", "come back"},
      // The host dies with vexa-share, without leaving: the server still
      // lists the publisher, whose media are gone.
      {"the share is killed", "60", {}, Then::kShareKilled, Seconds(10), 3, "the share stopped sending",
       "come back"},
      {"the server pauses", "60", {}, Then::kServerPaused, Seconds(10), 130, nullptr, nullptr},
      {"a wrong room", nullptr, {"--wait", "60"}, Then::kNothing, Seconds(10), 2, "does not exist", nullptr},
      {"a publisher not in the room", "60", {"--publisher", "7", "--wait", "1"}, Then::kNothing, Seconds(10), 2,
       "publisher 7 is not in room room-4 (publishing: 1)", nullptr},
      {"an interrupt while waiting", nullptr, {"--wait", "60"}, Then::kInterruptWaiting, Seconds(5), 130,
       "interrupted", nullptr},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string room = "room-" + std::to_string(number++);
    LaunchedChild share;
    if (c.share_seconds != nullptr) {
      ASSERT_NO_FATAL_FAILURE(StartShare(&share, room, c.share_seconds));
    }
    if (c.then == Then::kInterruptWaiting) {
      // A room that exists, with nobody publishing: the share of the row
      // before left it.
      ASSERT_GE(number, 2);
    }
    const std::string watched_room = c.then == Then::kInterruptWaiting ? "room-" + std::to_string(number - 2) : room;
    const std::string record = Path(room + ".y4m");
    const std::string summary = Path(room + ".json");
    std::vector<std::string> args = {"--server", server_, "--channel", watched_room, "--record", record,
                                     "--json", summary, "--quiet"};
    args.insert(args.end(), c.watch.begin(), c.watch.end());
    LaunchedChild watch;
    ASSERT_TRUE(watch.Start(VEXA_WATCH_PATH, args, LaunchedChild::kCollectOutput));
    const auto pictures = [&](uintmax_t count) {
      return WaitFor([&] { return FileSize(record) >= count * kPicture; }, watch);
    };
    switch (c.then) {
      case Then::kNothing:
        break;
      case Then::kShareEnds:
        ASSERT_TRUE(pictures(10));
        ASSERT_TRUE(share.WaitForExit(kRunLimit));
        EXPECT_EQ(share.exit_code(), 0) << share.standard_error();
        break;
      case Then::kShareKilled:
        ASSERT_TRUE(pictures(10));
        kill(static_cast<pid_t>(share.pid()), SIGKILL);
        ASSERT_TRUE(share.WaitForExit(kRunLimit));
        break;
      case Then::kServerPaused: {
        ASSERT_TRUE(pictures(10));
        Janus({"pause"});
        // The stall itself, not a wait for a state.
        std::this_thread::sleep_for(Seconds(5));
        Janus({"resume"});
        const uintmax_t before = FileSize(record) / kPicture;
        ASSERT_TRUE(pictures(before + 10)) << "no pictures after the server came back";
        kill(static_cast<pid_t>(watch.pid()), SIGINT);
        break;
      }
      case Then::kInterruptWaiting:
        // The recording is opened after the signal handlers are set.
        ASSERT_TRUE(WaitFor([&] { return fs::exists(record); }, watch));
        kill(static_cast<pid_t>(watch.pid()), SIGINT);
        break;
    }
    const bool ended = watch.WaitForExit(c.bound);
    if (!ended) {
      watch.Kill();
      ASSERT_TRUE(watch.WaitForExit(Seconds(5)));
    }
    const std::string said = watch.standard_error();
    EXPECT_TRUE(ended) << "the viewer did not end within " << c.bound.count() << " s:\n" << said;
    EXPECT_EQ(watch.exit_code(), c.status) << said;
    if (c.says != nullptr) {
      EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
    if (c.never != nullptr) {
      EXPECT_EQ(said.find(c.never), std::string::npos) << said;
    }
    if (c.then == Then::kServerPaused) {
      const nlohmann::json figures = nlohmann::json::parse(ReadFile(summary), nullptr, false);
      ASSERT_TRUE(figures.is_object()) << said;
      EXPECT_GE(figures.value("gaps", nlohmann::json::array()).size(), 1u) << figures.dump();
    }
    if (share.running()) {
      kill(static_cast<pid_t>(share.pid()), SIGINT);
      EXPECT_TRUE(share.WaitForExit(kRunLimit));
    }
  }
}

// A viewer's WebM recording is finished however the watch ends: the share
// ended, Ctrl-C, or the server gone for longer than --wait.
TEST_F(VexaWatchCaseTest, AWebmRecordingPlaysHoweverTheWatchEnds) {
  enum class Ending { kShareEnds, kInterrupt, kServerGone };
  struct Case {
    const char* label;
    const char* share_seconds;
    Ending ending;
    int status;
  };
  const Case cases[] = {
      {"the share ends", "8", Ending::kShareEnds, 0},
      {"Ctrl-C", "60", Ending::kInterrupt, 130},
      {"the server is gone", "60", Ending::kServerGone, 3},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string room = "room-webm-" + std::to_string(number++);
    LaunchedChild share;
    ASSERT_NO_FATAL_FAILURE(StartShare(&share, room, c.share_seconds));
    const std::string record = Path(room + ".webm");
    const std::string summary = Path(room + ".json");
    LaunchedChild watch;
    ASSERT_TRUE(watch.Start(VEXA_WATCH_PATH,
                            {"--server", server_, "--channel", room, "--record", record, "--json", summary,
                             "--wait", "1", "--quiet"},
                            LaunchedChild::kCollectOutput));
    if (c.ending != Ending::kShareEnds) {
      // Pictures are in the file: the muxer has written its first clusters.
      ASSERT_TRUE(WaitFor([&] { return FileSize(record) > 0; }, watch)) << "nothing was recorded";
    }
    switch (c.ending) {
      case Ending::kShareEnds:
        break;
      case Ending::kInterrupt:
        kill(static_cast<pid_t>(watch.pid()), SIGINT);
        break;
      case Ending::kServerGone:
        Janus({"kill"});
        break;
    }
    const bool ended = watch.WaitForExit(kRunLimit);
    if (!ended) watch.Kill();
    if (c.ending == Ending::kServerGone) Janus({"start"});
    if (share.running()) kill(static_cast<pid_t>(share.pid()), SIGINT);
    EXPECT_TRUE(share.WaitForExit(kRunLimit));
    ASSERT_TRUE(ended) << "the viewer did not end";
    EXPECT_EQ(watch.exit_code(), c.status) << watch.standard_error();
    const nlohmann::json figures = nlohmann::json::parse(ReadFile(summary), nullptr, false);
    ASSERT_TRUE(figures.is_object()) << watch.standard_error();
    const long recorded = figures.value("recorded_frames", 0L);
    EXPECT_GT(recorded, 0);
    EXPECT_LE(recorded, figures.value("frames", 0L));
    ExpectPlayableVp8(record, 640, 360, recorded, figures.value("seconds", 0.0));
  }
}

// The command lines a person gets wrong: each ends at once, with the
// command's own status and a message that names the option.
TEST_F(VexaWatchCaseTest, ACommandLineThatIsWrongSaysWhichOption) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {VEXA_WATCH_PATH, {"--server", "notaurl", "--channel", "r"}, 1, "--server"},
      {VEXA_WATCH_PATH, {"--server", server_, "--channel", "r", "--bogus"}, 1, "--bogus"},
      {VEXA_WATCH_PATH, {"--server", server_, "--channel", "r", "--fps", "0"}, 1, "--fps"},
      {VEXA_SHARE_PATH, {"--server", "notaurl", "--channel", "r"}, 2, "--server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    LaunchedChild child;
    ASSERT_TRUE(child.Start(c.program, c.args, LaunchedChild::kCollectOutput));
    ASSERT_TRUE(child.WaitForExit(Seconds(10)));
    EXPECT_EQ(child.exit_code(), c.status) << child.standard_error();
    EXPECT_NE(child.standard_error().find(c.says), std::string::npos) << child.standard_error();
  }
}

// A second share in a room takes a free uid by itself; one that asks for
// a taken uid is told which option to change.
TEST_F(VexaWatchCaseTest, ASecondShareTakesAFreeUidOrNamesTheOption) {
  LaunchedChild first;
  ASSERT_NO_FATAL_FAILURE(StartShare(&first, "room-uid", "60", {"--uid", "1"}));
  struct Case {
    std::vector<std::string> extra;
    int status;
    const char* says;  // in the summary's channel object
  };
  const Case cases[] = {
      {{"--uid", "1"}, 8, "--uid"},
      {{}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.empty() ? "no --uid" : "--uid 1");
    const std::string json = Path("second.json");
    std::vector<std::string> args = {"--server", server_, "--channel", "room-uid", "--pattern", "blocks",
                                     "-W", "640", "-H", "360", "-d", "3", "--no-snapshots",
                                     "--out", Path("second.out"), "--json", json, "-q"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    LaunchedChild second;
    ASSERT_TRUE(second.Start(VEXA_SHARE_PATH, args, LaunchedChild::kCollectOutput));
    ASSERT_TRUE(second.WaitForExit(kRunLimit));
    EXPECT_EQ(second.exit_code(), c.status) << second.standard_error();
    const nlohmann::json summary = nlohmann::json::parse(ReadFile(json), nullptr, false);
    ASSERT_TRUE(summary.is_object()) << second.standard_error();
    const nlohmann::json channel = summary.value("channel", nlohmann::json::object());
    EXPECT_NE(channel.value("error", "?").find(c.says), std::string::npos) << channel.dump();
    if (c.status == 0) {
      EXPECT_EQ(channel.value("uid", 0), 2) << channel.dump();
    }
  }
  kill(static_cast<pid_t>(first.pid()), SIGINT);
  EXPECT_TRUE(first.WaitForExit(kRunLimit));
}

// A room with a PIN on a server with access tokens and a room-creation
// key: the share and a viewer that hold all three get through, a viewer
// with a wrong PIN and a share without the key do not, and no secret shows
// in the host log, the event log, a summary or the commands' output.
TEST_F(VexaWatchCaseTest, SecretsOpenTheRoomAndNeverShow) {
  const std::string token_secret = "vexa-secret-of-the-test";
  Janus({"restart", "--token-secret", token_secret});
  const std::string token = Janus({"token"});
  const std::string pin = "pin-" + UniqueName("p");
  const std::string admin_key = Env("VEXA_ADMIN_KEY");
  ASSERT_FALSE(admin_key.empty()) << "janus-netns.sh sets VEXA_ADMIN_KEY";
  std::ofstream(Path("token")) << token << "\n";
  std::ofstream(Path("pin")) << pin << "\n";
  std::ofstream(Path("wrong-pin")) << "not-the-pin\n";
  std::vector<std::string> outputs;  // files and texts that must hold no secret

  {
    // Without the key the room cannot be made.
    const ScopedEnvironment no_key("VEXA_ADMIN_KEY");
    LaunchedChild share;
    ASSERT_TRUE(share.Start(VEXA_SHARE_PATH,
                            {"--server", server_, "--channel", "room-keyless", "-d", "30", "--no-snapshots",
                             "--out", Path("keyless.out"), "--token-file", Path("token"), "-q"},
                            LaunchedChild::kCollectOutput));
    ASSERT_TRUE(share.WaitForExit(kRunLimit));
    EXPECT_EQ(share.exit_code(), 8) << share.standard_error();
    outputs.push_back(share.standard_output() + share.standard_error());
  }

  LaunchedChild share;
  ASSERT_NO_FATAL_FAILURE(StartShare(&share, "room-pin", "60",
                                     {"--token-file", Path("token"), "--room-pin-file", Path("pin"), "--json",
                                      Path("share.json")}));
  struct Viewer {
    const char* pin_file;
    int status;
  };
  for (const Viewer& v : {Viewer{"pin", 0}, Viewer{"wrong-pin", 2}}) {
    SCOPED_TRACE(v.pin_file);
    LaunchedChild watch;
    ASSERT_TRUE(watch.Start(VEXA_WATCH_PATH,
                            {"--server", server_, "--channel", "room-pin", "--token-file", Path("token"),
                             "--pin-file", Path(v.pin_file), "--frames", "10", "--json", Path("watch.json"),
                             "--wait", "5"},
                            LaunchedChild::kCollectOutput));
    ASSERT_TRUE(watch.WaitForExit(kRunLimit));
    EXPECT_EQ(watch.exit_code(), v.status) << watch.standard_error();
    outputs.push_back(watch.standard_output() + watch.standard_error());
  }
  outputs.push_back(ReadFile(Path("watch.json")));
  kill(static_cast<pid_t>(share.pid()), SIGINT);
  ASSERT_TRUE(share.WaitForExit(kRunLimit));
  EXPECT_EQ(share.exit_code(), 130) << share.standard_error();  // interrupted
  outputs.push_back(share.standard_output() + share.standard_error());
  for (const char* file : {"room-pin.out/host.log", "room-pin.events.jsonl", "share.json", "keyless.out/host.log"}) {
    const std::string text = ReadFile(Path(file));
    EXPECT_FALSE(text.empty()) << file;
    outputs.push_back(text);
  }
  Janus({"restart"});
  for (const std::string& text : outputs) {
    for (const std::string& secret : {token, pin, admin_key, token_secret}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << "a secret shows in:\n" << text;
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

// Short runs of the vexa-share command: the summary counts the frames the
// engine was asked for, snapshots and recordings decode back to the test
// pattern, the host's output stays out of the command's own, every exit
// status means what --help says, and Ctrl-C ends the host the orderly way.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/internal/logging/vexa_system_error.h"
#include "talvor_rtc_wrapper/vexa_test_pattern.h"
#include "tests/parent/pattern_rgb.h"
#include "tests/parent/png_picture.h"
#include "tests/parent/preview_probe.h"
#include "tests/parent/process_probe.h"
#include "tests/support/launched_child.h"
#include "tests/support/run_output.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/unique_name.h"
#include "tests/support/video_probe.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

namespace fs = std::filesystem;
namespace pattern = talvor::vexa::pattern;

// Whether the build has the WebRTC transport module (its media libraries
// were found for this platform).
constexpr bool kWebRtcTransportBuilt = VEXA_WEBRTC_TRANSPORT_BUILT;
// Whether the build writes WebM recordings (GStreamer and libvpx were found
// for this platform); without them a .webm --record is refused up front.
constexpr bool kWebmBuilt = VEXA_WEBM_BUILT;

constexpr auto kRunLimit = std::chrono::seconds(60);


// A fresh folder for one run's output.
struct OutputFolder : test::OutputFolder {
  OutputFolder() : test::OutputFolder("vexa_share_test") {}
};


TEST(VexaShare, ShortRunCountsTheFramesAndSnapshotsShowThePattern) {
  OutputFolder out;
  const std::string json_path = out / "summary.json";
  const std::string events_path = out / "events.jsonl";
  LaunchedChild run;
  ASSERT_TRUE(run.Start(VEXA_SHARE_PATH,
                        {"--width", "64", "--height", "48", "--fps", "0", "--frames", "12",
                         "--snapshot-every", "5", "--out", out / "png", "--json", json_path,
                         "--events", events_path, "--verify", "--quiet"},
                        LaunchedChild::kCollectOutput));
  ASSERT_TRUE(run.WaitForExit(kRunLimit)) << "vexa-share did not end";
  ASSERT_EQ(run.exit_code(), 0) << run.standard_output();

  const nlohmann::json summary = ReadJson(json_path);
  ASSERT_TRUE(summary.is_object()) << "no readable summary";
  EXPECT_EQ(summary["outcome"], "completed");
  EXPECT_EQ(summary["frames"], 12);
  EXPECT_EQ(summary["sequence_breaks"], 0);
  EXPECT_EQ(summary["content_errors"], 0);
  EXPECT_EQ(summary["host"]["exit_code"], 0);
  EXPECT_EQ(summary["host"]["forced"], false);
  EXPECT_NE(run.standard_output().find("frames received"), std::string::npos);

  // First (frame 0), every 5th received (frames 4 and 9) and the last (11).
  std::vector<uint64_t> numbers;
  for (const auto& snapshot : summary["snapshots"]) numbers.push_back(snapshot["frame_number"]);
  EXPECT_EQ(numbers, (std::vector<uint64_t>{0, 4, 9, 11}));

  for (const auto& snapshot : summary["snapshots"]) {
    const uint32_t frame = snapshot["frame_number"];
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    PngPicture picture;
    std::string error;
    ASSERT_TRUE(ReadPngPicture(snapshot["path"], &picture, &error)) << error;
    ASSERT_EQ(picture.width, 64u);
    ASSERT_EQ(picture.height, 48u);

    // Away from the stamp in row 0, which does not follow the pattern.
    const int points[][2] = {{20, 0}, {17, 3}, {33, 20}, {0, 47}, {63, 47}, {40, 31}};
    for (const auto& point : points) {
      const int x = point[0];
      const int y = point[1];
      const uint8_t* pixel = picture.At(x, y);
      const Rgb expected = ExpectedRgb(frame, x, y);
      EXPECT_NEAR(pixel[0], expected.r, 3) << "red at " << x << "," << y;
      EXPECT_NEAR(pixel[1], expected.g, 3) << "green at " << x << "," << y;
      EXPECT_NEAR(pixel[2], expected.b, 3) << "blue at " << x << "," << y;
    }
  }

  // The event log holds one JSON object per line, among them the capture's end.
  std::ifstream events(events_path);
  std::string line;
  bool saw_capture_started = false;
  while (std::getline(events, line)) {
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(event.is_object()) << line;
    if (event["event"] == "onScreenCaptureStarted") saw_capture_started = true;
  }
  EXPECT_TRUE(saw_capture_started);
}

TEST(VexaShare, CtrlCStopsTheHostTheOrderlyWay) {
  OutputFolder out;
  const std::string json_path = out / "summary.json";
  const std::string events_path = out / "events.jsonl";
  LaunchedChild run;
  ASSERT_TRUE(run.Start(VEXA_SHARE_PATH,
                        {"--width", "64", "--height", "48", "--fps", "100", "--duration", "50",
                         "--no-snapshots", "--json", json_path, "--events", events_path,
                         "--quiet"},
                        LaunchedChild::kCollectOutput));
  // The command installs its handler before it starts the host: once the
  // host's first event is logged, Ctrl-C reaches the handler. The run itself
  // would last 50 s, far beyond the waits here.
  const auto logged = [&] {
    std::error_code ignored;
    return fs::file_size(events_path, ignored) > 0 && !ignored;
  };
  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  while (!logged() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(logged()) << "vexa-share logged no event of its host";
  if (!InterruptProcess(run.pid())) GTEST_SKIP() << "no Ctrl-C for one process here";
  ASSERT_TRUE(run.WaitForExit(kRunLimit)) << "vexa-share ignored Ctrl-C";
  EXPECT_EQ(run.exit_code(), 130) << run.standard_output();

  const nlohmann::json summary = ReadJson(json_path);
  ASSERT_TRUE(summary.is_object());
  EXPECT_EQ(summary["outcome"], "interrupted");
  EXPECT_EQ(summary["host"]["exit_code"], 0);
  EXPECT_EQ(summary["host"]["forced"], false);
  EXPECT_EQ(summary["host"]["ended_on_its_own"], false);
  EXPECT_TRUE(ProcessIsGone(summary["host"]["pid"].get<int64_t>()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The statuses of --help, each caused the quickest way. Failures found
// before the launch must leave no host behind and say why in words.
TEST(VexaShare, EachExitStatusMeansWhatHelpSays) {
  OutputFolder out;
  const std::string not_executable = out / "not_executable";
  std::ofstream(not_executable) << "#!/bin/sh\nexit 0\n";
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(out / "plain_file") << "x";
  const std::string below_a_file = out / "plain_file" + "/folder";
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int status;
    const char* said;  // in standard error, or standard output for --help
  };
  const Case cases[] = {
      {"help", {"--help"}, 0, "130 interrupted"},
      {"range", {"--width", "9000"}, 2,
       "--width: must be from 0 (the source's own size) to 8192 (not 9000)"},
      {"pattern too small", {"--width", "8"}, 2, "the pattern needs a width from 16"},
      {"positive number", {"--duration", "0"}, 2, "--duration: must be more than 0"},
      {"empty host", {"--host", ""}, 2, "--host: must name a program"},
      {"odd size", {"--width", "17"}, 2, "even sizes"},
      {"blocks on the screen", {"--pattern", "blocks", "--source", "screen"}, 2,
       "--pattern: draws on the pattern source"},
      {"verify blocks", {"--pattern", "blocks", "--verify"}, 2,
       "--verify: checks the ramp pattern only"},
      {"unknown pattern", {"--pattern", "dots"}, 2, "--pattern: dots not in"},
      {"text on the screen", {"--pattern", "text", "--source", "screen"}, 2,
       "--pattern: draws on the pattern source"},
      {"bit rate", {"--bitrate", "20"}, 2, "--bitrate: must be from 50 to 100000 (not 20)"},
      {"picture rate", {"--max-fps", "0"}, 2, "--max-fps: must be from 1 to 120 (not 0)"},
      {"content", {"--content", "fast"}, 2, "--content: fast not in"},
      {"empty room", {"--server", "http://127.0.0.1:9/janus", "--channel", ""}, 2,
       "--channel: must not be empty"},
      {"missing host", {"--host", out / "no_such_host", "--no-snapshots", "--host-log", "-"}, 1,
       "host program not found: "},
      {"host not executable", {"--host", not_executable, "--no-snapshots", "--host-log", "-"}, 1,
       "could not start the host program "},
      {"output folder", {"--out", below_a_file}, 5, "cannot create the output folder "},
      {"summary path", {"--no-snapshots", "--out", out / "o", "--json", below_a_file + ".json"},
       5, "cannot write the summary "},
      {"event log path", {"--no-snapshots", "--out", out / "o", "--events", below_a_file}, 5,
       "cannot write the event log "},
      {"recording path", {"--no-snapshots", "--out", out / "o", "--record", below_a_file}, 5,
       "cannot open "},
      {"WebM recording path", {"--no-snapshots", "--out", out / "o", "--record", below_a_file + ".webm"}, 5,
       kWebmBuilt ? "cannot open " : "this build writes .y4m recordings only"},
      {"host log path", {"--no-snapshots", "--host-log", below_a_file}, 5,
       "cannot write the host log "},
  };
  std::vector<Case> all_cases(std::begin(cases), std::end(cases));
  // Where the desktop comes from the environment, taking it away fails --preview.
  if (PreviewProbe::DesktopFromEnvironment()) {
    all_cases.push_back({"no display", {"--preview", "--no-snapshots", "--host-log", "-"}, 7,
                         "--preview: no display"});
  }
  // A build without the WebRTC transport (no media libraries for its
  // platform) says so on the first join that names a server.
  if (!kWebRtcTransportBuilt) {
    all_cases.push_back({"no channel transport",
                         {"--server", "http://127.0.0.1:9/janus", "--channel", "room",
                          "--no-snapshots", "--host-log", "-"},
                         8, "this build has no WebRTC channel transport"});
  }
  {
    // --preview must fail for want of a display, not find the test's own.
    const ScopedEnvironment no_display("DISPLAY");
    const ScopedEnvironment no_wayland_display("WAYLAND_DISPLAY");
    for (const Case& c : all_cases) {
      SCOPED_TRACE(c.label);
      LaunchedChild run;
      ASSERT_TRUE(run.Start(VEXA_SHARE_PATH, c.args, LaunchedChild::kCollectOutput));
      ASSERT_TRUE(run.WaitForExit(kRunLimit));
      EXPECT_EQ(run.exit_code(), c.status) << run.standard_error();
      const std::string& said = c.status == 0 ? run.standard_output() : run.standard_error();
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
      // The parser's own range text spells the largest double out.
      EXPECT_EQ(said.find("179769313486"), std::string::npos) << said;
      // A refused join (8) comes after the host has started: that run has a summary.
      if (c.status != 0 && c.status != 8) {
        EXPECT_EQ(run.standard_output().find("summary"), std::string::npos)
            << "no run happened, so no summary: " << run.standard_output();
      }
    }
  }
  // The start failures name the system's reason after the path.
  LaunchedChild run;
  ASSERT_TRUE(run.Start(VEXA_SHARE_PATH, {"--host", not_executable, "--no-snapshots",
                                          "--host-log", "-"},
                        LaunchedChild::kCollectOutput));
  ASSERT_TRUE(run.WaitForExit(kRunLimit));
  const std::string reason = SystemErrorText(NotAProgramError());
  EXPECT_NE(run.standard_error().find(not_executable + ": " + reason), std::string::npos)
      << run.standard_error();
  EXPECT_EQ(run.standard_output(), "") << "library log lines leaked onto the command's output";
}

// The host's log goes to host.log in the output folder, or with
// --host-log - to standard output as lines of their own: never into the
// progress line, and never with raw control bytes. Without a terminal the
// progress is plain lines, the last one with the summary's frame count.
TEST(VexaShare, HostOutputStaysOutOfTheProgressLine) {
  for (const bool to_terminal_lines : {false, true}) {
    SCOPED_TRACE(to_terminal_lines ? "--host-log -" : "host.log");
    OutputFolder out;
    std::vector<std::string> args = {"--width", "64",  "--height", "48", "--fps", "0",
                                     "--frames", "5", "--no-snapshots", "--out", out / "o"};
    if (to_terminal_lines) args.insert(args.end(), {"--host-log", "-"});
    LaunchedChild run;
    ASSERT_TRUE(run.Start(VEXA_SHARE_PATH, args, LaunchedChild::kCollectOutput));
    ASSERT_TRUE(run.WaitForExit(kRunLimit));
    ASSERT_EQ(run.exit_code(), 0) << run.standard_output();
    const std::string& stdout_text = run.standard_output();
    const std::string host_text = to_terminal_lines ? stdout_text : ReadFile(out / "o/host.log");
    EXPECT_NE(host_text.find("OnMessageReceived cmd 3 payload \\x04 len "), std::string::npos)
        << host_text;
    EXPECT_EQ(stdout_text.find("OnMessageReceived") != std::string::npos, to_terminal_lines);
    EXPECT_EQ(fs::exists(out / "o/host.log"), !to_terminal_lines);
    for (const char c : stdout_text) {
      ASSERT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t')
          << "control byte " << int(c) << " in:\n" << stdout_text;
    }
    // Every progress line stands alone, and the last one agrees with the summary.
    std::istringstream lines(stdout_text);
    std::string last_progress;
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" fps | ") == std::string::npos) continue;
      EXPECT_EQ(line.rfind("frames ", 0), 0u) << "progress mixed into a line: " << line;
      last_progress = line;
    }
    EXPECT_EQ(last_progress.rfind("frames 5 |", 0), 0u) << stdout_text;
  }
}

// The recording holds every received frame, at the received size, in a form
// that ffprobe reads, and its planes are the test pattern's.
TEST(VexaShare, RecordingIsAY4mStreamOfTheReceivedFrames) {
  if (!HaveFfprobe()) GTEST_SKIP() << "no ffprobe (Debian's ffmpeg) to start from here";
  OutputFolder out;
  const std::string record = out / "run.y4m";
  const std::string json_path = out / "summary.json";
  LaunchedChild run;
  ASSERT_TRUE(run.Start(VEXA_SHARE_PATH,
                        {"--width", "64", "--height", "48", "--fps", "0", "--frames", "9",
                         "--no-snapshots", "--out", out / "o", "--record", record, "--json",
                         json_path, "--quiet"},
                        LaunchedChild::kCollectOutput));
  ASSERT_TRUE(run.WaitForExit(kRunLimit));
  ASSERT_EQ(run.exit_code(), 0) << run.standard_output();
  const nlohmann::json summary = ReadJson(json_path);
  ASSERT_TRUE(summary.is_object());
  EXPECT_EQ(summary["schema_version"], 1);
  EXPECT_EQ(summary["recording"]["frames"], summary["frames"]);

  const ProbedVideo video = ProbeVideo(record);
  ASSERT_TRUE(video.read) << "ffprobe could not read " << record << ":\n" << video.said;
  EXPECT_EQ(video.width, 64);
  EXPECT_EQ(video.height, 48);
  EXPECT_EQ(video.frames, summary["frames"].get<long>());
  EXPECT_EQ(video.pixel_format.rfind("yuv", 0), 0u) << video.said;

  // Frame k of the file, read by the format's own layout.
  const std::string bytes = ReadFile(record);
  const size_t header_end = bytes.find('\n') + 1;
  const size_t frame_size = 6 + 64 * 48 * 3 / 2;
  ASSERT_EQ(bytes.size(), header_end + 9 * frame_size);
  for (uint32_t k = 0; k < 9; ++k) {
    const char* frame = bytes.data() + header_end + k * frame_size;
    ASSERT_EQ(std::string(frame, 6), "FRAME\n");
    const auto* y = reinterpret_cast<const uint8_t*>(frame + 6);
    EXPECT_TRUE(pattern::CheckI420(y, y + 64 * 48, y + 64 * 48 + 32 * 24, 64, 48, 64, 32, 32, k,
                                   nullptr))
        << "frame " << k;
  }
}

// A .webm recording is VP8 that ffprobe reads back: the received size, no
// more pictures than arrived, and a duration that fits the run's, also when
// Ctrl-C ends the run (the file is finished on the way out).
TEST(VexaShare, WebmRecordingPlaysHoweverTheRunEnds) {
  if (!kWebmBuilt) GTEST_SKIP() << "this build writes .y4m recordings only";
  if (!HaveFfprobe()) GTEST_SKIP() << "ffprobe (Debian's ffmpeg) is not installed";
  struct Case {
    const char* label;
    std::vector<std::string> args;
    bool interrupt;  // Ctrl-C once the recording has bytes on disk
    int status;
  };
  const Case cases[] = {
      {"the frames asked for", {"--frames", "45"}, false, 0},
      {"Ctrl-C", {"--duration", "60"}, true, 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OutputFolder out;
    const std::string record = out / "run.webm";
    const std::string json_path = out / "summary.json";
    std::vector<std::string> args = {"--width", "320", "--height", "240", "--fps", "30", "--no-snapshots",
                                     "--out", out / "o", "--record", record, "--json", json_path, "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    LaunchedChild run;
    ASSERT_TRUE(run.Start(VEXA_SHARE_PATH, args, LaunchedChild::kCollectOutput));
    if (c.interrupt) {
      const auto recorded = [&] {
        std::error_code ignored;
        return fs::file_size(record, ignored) > 0 && !ignored;
      };
      const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
      while (!recorded() && run.running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ASSERT_TRUE(recorded()) << "nothing was recorded";
      if (!InterruptProcess(run.pid())) GTEST_SKIP() << "no Ctrl-C for one process here";
    }
    ASSERT_TRUE(run.WaitForExit(kRunLimit)) << "vexa-share did not end";
    ASSERT_EQ(run.exit_code(), c.status) << run.standard_error();
    const nlohmann::json summary = ReadJson(json_path);
    ASSERT_TRUE(summary.is_object());
    const long recorded = summary["recording"]["frames"];
    EXPECT_GT(recorded, 0);
    EXPECT_LE(recorded, summary["frames"].get<long>());

    ExpectPlayableVp8(record, 320, 240, recorded, summary["seconds"].get<double>());
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

// vexa-share capturing the real screen of a test's own Xvfb: its PNG
// snapshots show the blocks drawn there, and a display that dies while
// capturing ends the capture with an error while the host goes on answering.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/parent/png_picture.h"
#include "tests/parent/process_probe.h"
#include "tests/parent/share_window_checks.h"
#include "tests/support/launched_child.h"
#include "tests/support/run_output.h"
#include "tests/support/unique_name.h"
#include "tests/support/xvfb_server.h"

// Last: Xlib's macros (None, Bool, Status...) would clash with other headers.
#include <X11/Xlib.h>

namespace talvor {
namespace vexa {
namespace test {
namespace {

namespace fs = std::filesystem;

constexpr auto kRunLimit = std::chrono::seconds(60);


struct OutputFolder : test::OutputFolder {
  OutputFolder() : test::OutputFolder("vexa_share_screen_test") {}
};

std::vector<nlohmann::json> ReadEvents(const std::string& path) {
  std::vector<nlohmann::json> events;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) events.push_back(nlohmann::json::parse(line, nullptr, false));
  return events;
}

struct Block {
  int x, y, width, height;
  unsigned long rgb;
};
const Block kBlocks[] = {{40, 40, 200, 120, 0xff0000},
                         {400, 40, 200, 120, 0x00ff00},
                         {40, 300, 200, 120, 0x0000ff},
                         {400, 300, 200, 120, 0xffffff}};
constexpr unsigned long kBackground = 0x404040;

TEST(VexaShareScreen, SnapshotsShowTheDrawnBlocks) {
  XvfbServer server;
  std::string error;
  ASSERT_TRUE(server.Start(640, 480, {}, &error)) << error;
  ASSERT_TRUE(FillRootRectangle(server.display_name(), 0, 0, 640, 480, kBackground));
  for (const Block& b : kBlocks) {
    ASSERT_TRUE(FillRootRectangle(server.display_name(), b.x, b.y, b.width, b.height,
                                              b.rgb));
  }
  OutputFolder out;
  const std::string json_path = out / "summary.json";
  LaunchedChild run;
  ASSERT_TRUE(run.Start(VEXA_SHARE_PATH,
                        {"--source", "screen", "--display", server.display_name(), "--no-cursor",
                         "--fps", "30", "--frames", "5", "--out", out / "png", "--json",
                         json_path, "--quiet"},
                        LaunchedChild::kCollectOutput));
  ASSERT_TRUE(run.WaitForExit(kRunLimit)) << "vexa-share did not end";
  ASSERT_EQ(run.exit_code(), 0) << run.standard_output();
  EXPECT_NE(run.standard_output().find("source             screen " + server.display_name()),
            std::string::npos)
      << run.standard_output();

  const nlohmann::json summary = ReadJson(json_path);
  ASSERT_TRUE(summary.is_object());
  EXPECT_EQ(summary["source"], "screen");
  EXPECT_EQ(summary["frames"], 5);
  EXPECT_EQ(summary["content_errors"], 0);
  ASSERT_FALSE(summary["snapshots"].empty());
  PngPicture picture;
  ASSERT_TRUE(ReadPngPicture(summary["snapshots"][0]["path"], &picture, &error))
      << error;
  ASSERT_EQ(picture.width, 640u);
  ASSERT_EQ(picture.height, 480u);
  auto expect_colour = [&](int x, int y, unsigned long want) {
    const uint8_t* pixel = picture.At(x, y);
    // Two conversions (RGB to I420 in the engine, back for the PNG).
    EXPECT_NEAR(pixel[0], static_cast<int>((want >> 16) & 0xff), 8) << "red at " << x << "," << y;
    EXPECT_NEAR(pixel[1], static_cast<int>((want >> 8) & 0xff), 8) << "green at " << x << "," << y;
    EXPECT_NEAR(pixel[2], static_cast<int>(want & 0xff), 8) << "blue at " << x << "," << y;
  };
  for (const Block& b : kBlocks) expect_colour(b.x + b.width / 2, b.y + b.height / 2, b.rgb);
  expect_colour(320, 240, kBackground);
  expect_colour(5, 475, kBackground);
}

// --list-windows names a shown window; --window with a part of its title
// captures that window alone, at its own size.
TEST(VexaShareScreen, WindowIsListedAndCapturedByItsTitle) {
  vexa::test::XvfbServer server;
  std::string error;
  ASSERT_TRUE(server.Start(640, 480, {}, &error)) << error;
  Display* display = XOpenDisplay(server.display_name().c_str());
  ASSERT_NE(display, nullptr);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = 0x00ff00;
  const Window window =
      XCreateWindow(display, DefaultRootWindow(display), 100, 50, 200, 120, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XStoreName(display, window, "vexa test editor");
  XMapRaised(display, window);
  XSync(display, False);

  vexa::test::LaunchedChild list;
  ASSERT_TRUE(list.Start(VEXA_SHARE_PATH, {"--list-windows", "--display", server.display_name()},
                         vexa::test::LaunchedChild::kCollectOutput));
  ASSERT_TRUE(list.WaitForExit(kRunLimit));
  EXPECT_EQ(list.exit_code(), 0) << list.standard_output();
  EXPECT_NE(list.standard_output().find("\"vexa test editor\" 200x120+100+50"), std::string::npos)
      << list.standard_output();

  OutputFolder out;
  const std::string json_path = out / "summary.json";
  vexa::test::LaunchedChild run;
  ASSERT_TRUE(run.Start(VEXA_SHARE_PATH,
                        {"--window", "test editor", "--display", server.display_name(),
                         "--no-cursor", "--frames", "3", "--out", out / "png", "--json",
                         json_path, "--quiet"},
                        vexa::test::LaunchedChild::kCollectOutput));
  ASSERT_TRUE(run.WaitForExit(kRunLimit)) << "vexa-share did not end";
  ASSERT_EQ(run.exit_code(), 0) << run.standard_output();
  const nlohmann::json summary = ReadJson(json_path);
  ASSERT_TRUE(summary.is_object());
  EXPECT_NE(summary.value("source_detail", "").find("\"vexa test editor\""), std::string::npos)
      << summary.dump();
  ASSERT_FALSE(summary["snapshots"].empty());
  vexa::test::PngPicture picture;
  ASSERT_TRUE(vexa::test::ReadPngPicture(summary["snapshots"][0]["path"], &picture, &error))
      << error;
  EXPECT_EQ(picture.width, 200u);
  EXPECT_EQ(picture.height, 120u);
  EXPECT_NEAR(picture.At(100, 60)[1], 255, 8);
  XCloseDisplay(display);
}

TEST(VexaShareScreen, UnknownWindowEndsTheRunWithTheEnginesReason) {
  XvfbServer server;
  std::string error;
  ASSERT_TRUE(server.Start(320, 240, {}, &error)) << error;
  ExpectUnknownWindowRefused({"--display", server.display_name()});
}

// Polls, within the bound, until `done` holds: the states here are files
// another process writes.
bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The folder holds a PNG snapshot (it also holds the host's log from the
// start).
bool FolderHoldsASnapshot(const std::string& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".png") return true;
  }
  return false;
}

// The X server is killed while vexa-share runs: the capture ends with an
// error event, and the host still takes the release call when vexa-share is
// interrupted after the loss and ends with status 0. The run has no end of
// its own, so it cannot end before the kill however slowly it starts.
TEST(VexaShareScreen, DisplayKilledMidRunEndsTheCaptureNotTheHost) {
  XvfbServer server;
  std::string error;
  ASSERT_TRUE(server.Start(320, 240, {}, &error)) << error;
  OutputFolder out;
  const std::string json_path = out / "summary.json";
  const std::string events_path = out / "events.jsonl";
  const std::string snapshots = out / "png";
  LaunchedChild run;
  ASSERT_TRUE(run.Start(VEXA_SHARE_PATH,
                        {"--source", "screen", "--display", server.display_name(), "--fps", "30",
                         "--duration", "3600", "--out", snapshots, "--json", json_path,
                         "--events", events_path, "--quiet"},
                        LaunchedChild::kCollectOutput));
  // The snapshot of the first frame says that frames arrive; the event log
  // is flushed line by line.
  ASSERT_TRUE(WaitUntil([&] { return FolderHoldsASnapshot(snapshots); }, std::chrono::seconds(30)))
      << "no frame arrived";
  server.Kill();
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string text = FileText(events_path);
        return text.find("was lost") != std::string::npos &&
               text.find("onScreenCaptureStopped") != std::string::npos;
      },
      std::chrono::seconds(30)))
      << "the loss of the display was not reported";
  ASSERT_TRUE(InterruptProcess(run.pid()));
  ASSERT_TRUE(run.WaitForExit(kRunLimit)) << "vexa-share did not end";
  EXPECT_EQ(run.exit_code(), 130) << run.standard_output();
  const nlohmann::json summary = ReadJson(json_path);
  ASSERT_TRUE(summary.is_object());
  // The host took vexa-share's release call after the loss and ended the
  // orderly way, without being terminated.
  EXPECT_EQ(summary["host"]["exit_code"], 0);
  EXPECT_EQ(summary["host"]["forced"], false);
  EXPECT_GT(summary["frames"].get<int>(), 0);

  bool lost = false;
  bool stopped_by_error = false;
  for (const nlohmann::json& event : ReadEvents(events_path)) {
    if (!event.is_object()) continue;
    const std::string name = event.value("event", "");
    const std::string data = event.value("data", "");
    if (name == "onError" && data.find("was lost") != std::string::npos) lost = true;
    if (name == "onScreenCaptureStopped" && data.find("\"error\"") != std::string::npos) {
      stopped_by_error = true;
    }
  }
  EXPECT_TRUE(lost);
  EXPECT_TRUE(stopped_by_error);
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

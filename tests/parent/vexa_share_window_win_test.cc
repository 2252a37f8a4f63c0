// vexa-share.exe sharing one window of the Windows desktop (under Wine: on
// the run's Xvfb): a painted window of the test's own is listed, captured
// by its id and by its title with its colour, and a window that is not
// there ends the run with the engine's reason.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/parent/png_picture.h"
#include "tests/parent/share_window_checks.h"
#include "tests/support/launched_child.h"
#include "tests/support/painted_window_win.h"
#include "tests/support/run_output.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

constexpr auto kRunLimit = std::chrono::seconds(60);
constexpr Block kEditor{100, 50, 200, 120, kGreen};

// Skips (or, where a desktop is required, fails) without a desktop that
// shows the window whole.
#define REQUIRE_DESKTOP()                                                                    \
  if (GetSystemMetrics(SM_CXVIRTUALSCREEN) < kEditor.x + kEditor.width ||                  \
      GetSystemMetrics(SM_CYVIRTUALSCREEN) < kEditor.y + kEditor.height) {                 \
    if (std::getenv("VEXA_REQUIRE_SCREEN") != nullptr) FAIL() << "no desktop to capture"; \
    GTEST_SKIP() << "no desktop to capture";                                                 \
  }

class VexaShareWindow : public ::testing::Test {
 protected:
  VexaShareWindow()
      : window_("vexa test editor",
                {kEditor.x, kEditor.y, kEditor.x + kEditor.width, kEditor.y + kEditor.height},
                {{0, 0, kEditor.width, kEditor.height, kEditor.colour}}, /*topmost=*/true) {}

  std::string WindowId() const {
    char id[32];
    std::snprintf(id, sizeof(id), "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window_.handle())));
    return id;
  }

  PaintedWindow window_;
};

TEST_F(VexaShareWindow, IsListedWithItsIdTitleAndPlace) {
  REQUIRE_DESKTOP();
  ASSERT_TRUE(window_.ok()) << "CreateWindowEx failed: " << window_.create_error();
  LaunchedChild list;
  ASSERT_TRUE(list.Start(VEXA_SHARE_PATH, {"--list-windows"}, LaunchedChild::kCollectOutput));
  ASSERT_TRUE(list.WaitForExit(kRunLimit)) << "vexa-share did not end";
  EXPECT_EQ(list.exit_code(), 0) << list.standard_error();
  EXPECT_NE(list.standard_output().find(WindowId() + " \"vexa test editor\" 200x120+100+50\n"),
            std::string::npos)
      << list.standard_output();
}

// By its id and by a part of its title: the window alone, at its own size,
// in its own colour.
TEST_F(VexaShareWindow, IsSharedWithItsColourByIdAndByTitle) {
  REQUIRE_DESKTOP();
  ASSERT_TRUE(window_.ok()) << "CreateWindowEx failed: " << window_.create_error();
  for (const std::string& wanted : {WindowId(), std::string("test editor")}) {
    SCOPED_TRACE("--window " + wanted);
    OutputFolder out("vexa_share_window");
    const std::string json_path = out / "summary.json";
    LaunchedChild run;
    ASSERT_TRUE(run.Start(VEXA_SHARE_PATH,
                          {"--window", wanted, "--no-cursor", "--frames", "3", "--out",
                           out / "png", "--json", json_path, "--quiet"},
                          LaunchedChild::kCollectOutput));
    ASSERT_TRUE(run.WaitForExit(kRunLimit)) << "vexa-share did not end";
    ASSERT_EQ(run.exit_code(), 0) << run.standard_output() << run.standard_error();
    const nlohmann::json summary = ReadJson(json_path);
    ASSERT_TRUE(summary.is_object()) << "no readable summary";
    EXPECT_NE(summary.value("source_detail", "").find(WindowId() + " \"vexa test editor\""),
              std::string::npos)
        << summary.dump();
    ASSERT_FALSE(summary["snapshots"].empty()) << summary.dump();
    PngPicture picture;
    std::string error;
    ASSERT_TRUE(ReadPngPicture(summary["snapshots"][0]["path"], &picture, &error)) << error;
    EXPECT_EQ(picture.width, 200u);
    EXPECT_EQ(picture.height, 120u);
    // Two conversions (RGB to I420 in the engine, back for the PNG).
    const uint8_t* middle = picture.At(100, 60);
    EXPECT_NEAR(middle[0], kEditor.colour.r, 8);
    EXPECT_NEAR(middle[1], kEditor.colour.g, 8);
    EXPECT_NEAR(middle[2], kEditor.colour.b, 8);
  }
}

TEST(VexaShareWindowRefused, UnknownWindowEndsTheRunWithTheEnginesReason) {
  ExpectUnknownWindowRefused({});
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

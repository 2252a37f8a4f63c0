// What vexa-share's window sharing must do on every platform, run against
// the platform's own desktop (`display_args`: "--display NAME" where the
// platform names displays, nothing on Windows). Header-only: the users link
// GoogleTest, nlohmann_json and vexa_test_support, and define
// VEXA_SHARE_PATH.
#ifndef TESTS_PARENT_SHARE_WINDOW_CHECKS_H_
#define TESTS_PARENT_SHARE_WINDOW_CHECKS_H_

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/launched_child.h"
#include "tests/support/run_output.h"

namespace talvor {
namespace vexa {
namespace test {

// A window that no shown window's title names: the run ends at once with
// status 1 and the engine's reason on standard error and in the summary,
// instead of waiting out its frames and calling the run incomplete.
inline void ExpectUnknownWindowRefused(const std::vector<std::string>& display_args) {
  OutputFolder out("vexa_share_window");
  const std::string json_path = out / "summary.json";
  std::vector<std::string> args = {"--window", "vexa no such window", "--frames", "3", "--out",
                                   out / "o", "--json", json_path, "--quiet"};
  args.insert(args.end(), display_args.begin(), display_args.end());
  LaunchedChild run;
  ASSERT_TRUE(run.Start(VEXA_SHARE_PATH, args, LaunchedChild::kCollectOutput));
  ASSERT_TRUE(run.WaitForExit(std::chrono::seconds(60))) << "vexa-share did not end";
  EXPECT_EQ(run.exit_code(), 1) << run.standard_output() << run.standard_error();
  const std::string reason = "no window \"vexa no such window\" is shown";
  const std::string said = run.standard_error();
  EXPECT_NE(said.find("vexa-share: the capture could not start: "), std::string::npos) << said;
  EXPECT_NE(said.find(reason), std::string::npos) << said;
  const nlohmann::json summary = ReadJson(json_path);
  ASSERT_TRUE(summary.is_object()) << "no readable summary";
  EXPECT_EQ(summary["outcome"], "capture failed");
  EXPECT_NE(summary.value("start_error", "").find(reason), std::string::npos) << summary.dump();
  EXPECT_EQ(summary["frames"], 0);
  // The host was stopped the orderly way.
  EXPECT_EQ(summary["host"]["exit_code"], 0);
  EXPECT_EQ(summary["host"]["forced"], false);
}

}  // namespace test
}  // namespace vexa
}  // namespace talvor

#endif  // TESTS_PARENT_SHARE_WINDOW_CHECKS_H_

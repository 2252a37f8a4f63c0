// What the tests of vexa-share and vexa-watch against real media servers
// share: the servers' addresses and control (scripts/janus-netns.sh), a
// folder of the test's own, the share's arguments, and bounded waits for a
// state in a file.
#ifndef TESTS_CHANNEL_SHARE_FIXTURE_H_
#define TESTS_CHANNEL_SHARE_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/launched_child.h"
#include "tests/support/unique_name.h"

namespace talvor {
namespace vexa {
namespace test {

inline constexpr auto kRunLimit = std::chrono::seconds(60);
// How long a state in a file may take to appear on a loaded machine.
inline constexpr auto kStateLimit = std::chrono::seconds(40);

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline nlohmann::json ReadJson(const std::string& path) {
  std::ifstream file(path);
  return nlohmann::json::parse(file, nullptr, false);
}

// Runs "janus-netns.sh ctl ARGS..." and gives its output without the line end.
inline std::string Janus(const std::vector<std::string>& args) {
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

// Polls (bounded) until `done` holds; the state lives in another process's
// file, which gives no event to wait on. False when the bound passed, or
// when `alive` (if given) says the process that would bring the state has
// ended first.
inline bool WaitUntil(const std::function<bool()>& done, const std::function<bool()>& alive = nullptr,
                      std::chrono::seconds bound = kStateLimit) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until || (alive && !alive())) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class ShareFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = Env("VEXA_JANUS_URL");
    if (Env("VEXA_NETNS") != "1" || server_.empty() || Env("VEXA_JANUS_SCRIPT").empty()) {
      GTEST_SKIP() << "needs a media server in a private network namespace: run through "
                      "scripts/janus-netns.sh";
    }
    dir_ = std::filesystem::temp_directory_path() / UniqueName("vexa_share_channel");
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // vexa-share sharing the block pattern into `room`, with its events and
  // summary in the test's folder.
  std::vector<std::string> ShareArgs(const std::string& room, const std::string& seconds) const {
    return {"--server", server_, "--channel", room, "--uid", "9", "--pattern", "blocks",
            "-W", "640", "-H", "360", "-d", seconds, "--no-snapshots", "--out", Path("out"),
            "--events", Path("events.jsonl"), "--json", Path("summary.json"), "-q"};
  }

  // vexa-share's event log.
  std::string Log() const { return ReadFile(Path("events.jsonl")); }
  bool WaitForLog(const std::function<bool(const std::string&)>& holds) const {
    return WaitUntil([&] { return holds(Log()); });
  }
  bool WaitForLoggedEvent(const std::string& text) const {
    return WaitForLog([&](const std::string& log) { return log.find(text) != std::string::npos; });
  }
  static bool WaitForFile(const std::string& path, const std::string& text) {
    return WaitUntil([&] { return ReadFile(path).find(text) != std::string::npos; });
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
    return ReadJson(Path("watch.json"));
  }

  nlohmann::json Summary() const { return ReadJson(Path("summary.json")); }

  std::string server_;
  std::filesystem::path dir_;
};

}  // namespace test
}  // namespace vexa
}  // namespace talvor

#endif  // TESTS_CHANNEL_SHARE_FIXTURE_H_

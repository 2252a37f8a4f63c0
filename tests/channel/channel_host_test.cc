// The whole road: a host launched through the parent library shares the
// codec-proof pattern into a room; vexa-watch subscribes, checks every
// picture and records them. And the host when the server dies under it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "parent/host_controller.h"
#include "tests/support/launched_child.h"
#include "tests/support/unique_name.h"

namespace vexa {
namespace test {
namespace {

using talvor::vexa::parent::HostController;
using talvor::vexa::parent::HostControllerOptions;
using talvor::vexa::parent::HostEvent;
using talvor::vexa::parent::HostFrame;

constexpr auto kWait = std::chrono::seconds(30);
constexpr uint32_t kJoin = 2;
constexpr uint32_t kStartCapture = 4;
constexpr uint32_t kQueryState = 8;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

class HostRecorder {
 public:
  void OnEvent(const HostEvent& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event.name + " " + event.data);
    changed_.notify_all();
  }
  void OnFrame(const HostFrame&) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++frames_;
  }
  // Waits for an event holding `text` after the first `from` events.
  bool WaitForEvent(const std::string& text, size_t from = 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] {
      for (size_t i = from; i < events_.size(); ++i) {
        if (events_[i].find(text) != std::string::npos) return true;
      }
      return false;
    });
  }
  size_t event_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
  }
  long frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  std::string Dump() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const auto& e : events_) out += e + "\n";
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  long frames_ = 0;
};

class ChannelHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = Env("VEXA_JANUS_URL");
    if (Env("VEXA_NETNS") != "1" || server_.empty() || Env("VEXA_JANUS_SCRIPT").empty()) {
      GTEST_SKIP() << "needs a media server in a private network namespace: run through scripts/janus-netns.sh";
    }
    HostControllerOptions options;
    options.host_path = VEXA_TEST_HOST_PATH;
    options.id = vexa::test::UniqueName("channel_host");
    options.connect_timeout_ms = 10000;
    host_ = std::make_unique<HostController>(options);
    host_->SetEventCallback([this](const HostEvent& event) { recorder_.OnEvent(event); });
    host_->SetFrameCallback([this](const HostFrame& frame) { recorder_.OnFrame(frame); });
    const auto started = host_->Start();
    ASSERT_TRUE(started.ok()) << started.message;
    ASSERT_TRUE(host_->CallEngine(kStartCapture, R"({"width":640,"height":360,"fps":30,"pattern":"blocks"})"));
  }
  void TearDown() override {
    if (host_) host_->Stop();
  }

  void Join(const std::string& room) {
    ASSERT_TRUE(host_->CallEngine(kJoin, nlohmann::json({{"channel", room}, {"uid", 5}, {"server", server_}}).dump()));
  }

  void Janus(const std::string& what) {
    LaunchedChild control;
    ASSERT_TRUE(control.Start(Env("VEXA_JANUS_SCRIPT"), {"ctl", what}));
    ASSERT_TRUE(control.WaitForExit(std::chrono::seconds(30)));
    ASSERT_EQ(control.exit_code(), 0) << "janus-netns.sh ctl " << what;
  }

  std::string server_;
  HostRecorder recorder_;
  std::unique_ptr<HostController> host_;
};

TEST_F(ChannelHostTest, ViewerReceivesTheSharedPatternInOrder) {
  Join("room-e2e");
  ASSERT_TRUE(recorder_.WaitForEvent("onJoinChannelSuccess")) << recorder_.Dump();

  const std::string dir = "/tmp/" + vexa::test::UniqueName("vexa_watch");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string record = dir + "/watch.y4m";
  const std::string summary = dir + "/summary.json";
  LaunchedChild watch;
  ASSERT_TRUE(watch.Start(VEXA_WATCH_PATH,
                          {"--server", server_, "--channel", "room-e2e", "--frames", "60", "--check", "blocks",
                           "--record", record, "--json", summary, "--wait", "10"},
                          LaunchedChild::kCollectOutput));
  if (!watch.WaitForExit(std::chrono::seconds(40))) {
    watch.Kill();
    ASSERT_TRUE(watch.WaitForExit(std::chrono::seconds(5)));
    FAIL() << "vexa-watch did not finish:\n" << watch.standard_error();
  }
  EXPECT_EQ(watch.exit_code(), 0) << watch.standard_error();

  std::ifstream in(summary);
  nlohmann::json figures = nlohmann::json::parse(in, nullptr, false);
  ASSERT_FALSE(figures.is_discarded()) << watch.standard_output() << watch.standard_error();
  EXPECT_EQ(figures.value("frames", 0), 60);
  const nlohmann::json check = figures.value("check", nlohmann::json::object());
  EXPECT_EQ(check.value("unreadable", -1), 0);
  EXPECT_EQ(check.value("out_of_order", -1), 0);
  EXPECT_EQ(check.value("colour_bad", -1), 0);
  EXPECT_GT(check.value("last_number", 0), check.value("first_number", 0));
  EXPECT_GT(figures.value("first_frame_ms", -1.0), 0.0);

  // 60 pictures of 640x360 I420 behind a one-line header.
  struct stat info {};
  ASSERT_EQ(stat(record.c_str(), &info), 0);
  const long picture = 6 + 640 * 360 * 3 / 2;
  const std::string header = "YUV4MPEG2 W640 H360 F30:1 Ip A1:1 C420jpeg\n";
  EXPECT_EQ(info.st_size, static_cast<long>(header.size()) + 60 * picture);
  unlink(record.c_str());
  unlink(summary.c_str());
  rmdir(dir.c_str());

  // The frames still reached the parent too.
  EXPECT_GT(recorder_.frames(), 30);
}

TEST_F(ChannelHostTest, ServerKilledMidSessionIsReportedAndALaterJoinWorks) {
  Join("room-kill");
  ASSERT_TRUE(recorder_.WaitForEvent("onJoinChannelSuccess")) << recorder_.Dump();
  const size_t before = recorder_.event_count();
  Janus("kill");
  EXPECT_TRUE(recorder_.WaitForEvent("\"state\":\"disconnected\"", before)) << recorder_.Dump();
  EXPECT_TRUE(recorder_.WaitForEvent("onError", before)) << recorder_.Dump();
  // The host keeps answering, and is in no channel any more.
  const size_t after = recorder_.event_count();
  ASSERT_TRUE(host_->CallEngine(kQueryState, ""));
  EXPECT_TRUE(recorder_.WaitForEvent("\"in_channel\":false", after)) << recorder_.Dump();
  Janus("start");
  const size_t again = recorder_.event_count();
  Join("room-kill");
  EXPECT_TRUE(recorder_.WaitForEvent("onJoinChannelSuccess", again)) << recorder_.Dump();
}

}  // namespace
}  // namespace test
}  // namespace vexa

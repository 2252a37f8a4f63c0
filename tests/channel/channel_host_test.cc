// The whole road: a host launched through the parent library shares the
// codec-proof pattern, or an Xvfb screen painted with known colours, into a
// room; vexa-watch subscribes, checks every picture and records them. And
// the host when the server dies under it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "parent/host_controller.h"
#include "tests/support/launched_child.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/unique_name.h"
#include "tests/support/xvfb_server.h"

namespace talvor {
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
    options.id = UniqueName("channel_host");
    options.connect_timeout_ms = 10000;
    host_ = std::make_unique<HostController>(options);
    host_->SetEventCallback([this](const HostEvent& event) { recorder_.OnEvent(event); });
    host_->SetFrameCallback([this](const HostFrame& frame) { recorder_.OnFrame(frame); });
    const auto started = host_->Start();
    ASSERT_TRUE(started.ok()) << started.message;
  }

  void StartBlockPattern() {
    ASSERT_TRUE(host_->CallEngine(kStartCapture, R"({"width":640,"height":360,"fps":30,"pattern":"blocks"})"));
  }
  void TearDown() override {
    if (host_) host_->Stop();
  }

  void Join(const std::string& room) {
    ASSERT_TRUE(host_->CallEngine(kJoin, nlohmann::json({{"channel", room}, {"uid", 5}, {"server", server_}, {"admin_key", Env("VEXA_ADMIN_KEY")}}).dump()));
  }

  // Runs vexa-watch on `room` with `args` to its end (bounded); expects
  // status 0. `output` gets its standard output and error.
  void Watch(const std::string& room, std::vector<std::string> args, std::string* output) {
    args.insert(args.begin(), {"--server", server_, "--channel", room, "--wait", "10"});
    LaunchedChild watch;
    ASSERT_TRUE(watch.Start(VEXA_WATCH_PATH, args, LaunchedChild::kCollectOutput));
    if (!watch.WaitForExit(std::chrono::seconds(40))) {
      watch.Kill();
      ASSERT_TRUE(watch.WaitForExit(std::chrono::seconds(5)));
      FAIL() << "vexa-watch did not finish:\n" << watch.standard_error();
    }
    *output = watch.standard_output() + watch.standard_error();
    EXPECT_EQ(watch.exit_code(), 0) << *output;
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
  StartBlockPattern();
  Join("room-e2e");
  ASSERT_TRUE(recorder_.WaitForEvent("onJoinChannelSuccess")) << recorder_.Dump();

  const std::string dir = "/tmp/" + UniqueName("vexa_watch");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string record = dir + "/watch.y4m";
  const std::string summary = dir + "/summary.json";
  std::string output;
  ASSERT_NO_FATAL_FAILURE(Watch("room-e2e",
                                {"--frames", "60", "--check", "blocks", "--record", record, "--json", summary},
                                &output));

  std::ifstream in(summary);
  nlohmann::json figures = nlohmann::json::parse(in, nullptr, false);
  ASSERT_FALSE(figures.is_discarded()) << output;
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
  StartBlockPattern();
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

// A host whose WebRTC transport module cannot be loaded (the environment
// names a file that is not there): a join naming a server fails with the
// loader's reason in an error event, and the host goes on answering and
// joining without a server.
class ChannelHostModuleTest : public ChannelHostTest {
 protected:
  const std::string missing_ = "/nonexistent/" + UniqueName("vexa_transport") + ".so";
  // Set before SetUp starts the host, which inherits it.
  const ScopedEnvironment module_{"VEXA_WEBRTC_TRANSPORT_MODULE", missing_};
};

TEST_F(ChannelHostModuleTest, AJoinThatCannotLoadTheTransportFailsWithTheReason) {
  for (int attempt = 0; attempt < 2; ++attempt) {  // the reason is kept for later joins
    const size_t before = recorder_.event_count();
    Join("room-no-module");
    ASSERT_TRUE(recorder_.WaitForEvent("onError", before)) << recorder_.Dump();
    EXPECT_TRUE(recorder_.WaitForEvent("could not be loaded: " + missing_ + ": cannot open shared object file: "
                                       "No such file or directory",
                                       before))
        << recorder_.Dump();
  }
  const size_t after = recorder_.event_count();
  ASSERT_TRUE(host_->CallEngine(kQueryState, ""));
  EXPECT_TRUE(recorder_.WaitForEvent("\"in_channel\":false", after)) << recorder_.Dump();
  const size_t again = recorder_.event_count();
  ASSERT_TRUE(host_->CallEngine(kJoin, R"({"channel":"room-no-module","uid":5})"));
  EXPECT_TRUE(recorder_.WaitForEvent("onJoinChannelSuccess", again)) << recorder_.Dump();
}

// The Y, U and V that the engine's conversion (libyuv, BT.601 video range)
// gives a flat colour 0xRRGGBB.
struct Yuv {
  int y, u, v;
};
Yuv YuvOf(unsigned long rgb) {
  const int r = static_cast<int>((rgb >> 16) & 0xff);
  const int g = static_cast<int>((rgb >> 8) & 0xff);
  const int b = static_cast<int>(rgb & 0xff);
  return {((66 * r + 129 * g + 25 * b + 128) >> 8) + 16, ((112 * b - 74 * g - 38 * r + 128) >> 8) + 128,
          ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128};
}

int MeanOf(const uint8_t* plane, int stride, int x, int y, int width, int height) {
  long sum = 0;
  for (int row = y; row < y + height; ++row) {
    for (int col = x; col < x + width; ++col) sum += plane[row * stride + col];
  }
  return static_cast<int>(sum / (static_cast<long>(width) * height));
}

TEST_F(ChannelHostTest, ViewerSeesTheColoursOfAnXvfbScreen) {
  constexpr int kWidth = 320;
  constexpr int kHeight = 240;
  XvfbServer xvfb;
  std::string error;
  ASSERT_TRUE(xvfb.Start(kWidth, kHeight, {}, &error)) << error;
  // Four quadrants far apart in colour; the pointer is left out.
  struct Patch {
    int x, y;
    unsigned long rgb;
  };
  const Patch patches[] = {{0, 0, 0xd02020}, {kWidth / 2, 0, 0x20c040},
                           {0, kHeight / 2, 0x2040e0}, {kWidth / 2, kHeight / 2, 0xf0f0a0}};
  for (const Patch& patch : patches) {
    ASSERT_TRUE(FillRootRectangle(xvfb.display_name(), patch.x, patch.y, kWidth / 2, kHeight / 2, patch.rgb));
  }
  ASSERT_TRUE(host_->CallEngine(
      kStartCapture,
      nlohmann::json({{"source", "screen"}, {"display", xvfb.display_name()}, {"fps", 30}, {"cursor", false}}).dump()));
  Join("room-xvfb");
  ASSERT_TRUE(recorder_.WaitForEvent("onJoinChannelSuccess")) << recorder_.Dump();

  const std::string dir = "/tmp/" + UniqueName("vexa_watch_xvfb");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string record = dir + "/watch.y4m";
  std::string output;
  ASSERT_NO_FATAL_FAILURE(Watch("room-xvfb", {"--frames", "30", "--record", record}, &output));

  // The last picture of the recording: a one-line header, then per picture
  // "FRAME\n" and the I420 planes.
  std::ifstream in(record, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(record.c_str());
  rmdir(dir.c_str());
  const std::string header = "YUV4MPEG2 W320 H240 ";
  ASSERT_EQ(bytes.compare(0, header.size(), header), 0) << bytes.substr(0, 60);
  const size_t picture = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
  ASSERT_GE(bytes.size(), picture + 6);
  const auto* y = reinterpret_cast<const uint8_t*>(bytes.data() + bytes.size() - picture);
  const uint8_t* u = y + kWidth * kHeight;
  const uint8_t* v = u + kWidth * kHeight / 4;
  // The inner half of each quadrant, away from the edges the codec blurs.
  constexpr int kTolerance = 8;
  for (const Patch& patch : patches) {
    const Yuv want = YuvOf(patch.rgb);
    const int x = patch.x + kWidth / 8;
    const int top = patch.y + kHeight / 8;
    const Yuv got = {MeanOf(y, kWidth, x, top, kWidth / 4, kHeight / 4),
                     MeanOf(u, kWidth / 2, x / 2, top / 2, kWidth / 8, kHeight / 8),
                     MeanOf(v, kWidth / 2, x / 2, top / 2, kWidth / 8, kHeight / 8)};
    EXPECT_LE(std::abs(got.y - want.y), kTolerance) << std::hex << patch.rgb << std::dec << " Y " << got.y << " want " << want.y;
    EXPECT_LE(std::abs(got.u - want.u), kTolerance) << std::hex << patch.rgb << std::dec << " U " << got.u << " want " << want.u;
    EXPECT_LE(std::abs(got.v - want.v), kTolerance) << std::hex << patch.rgb << std::dec << " V " << got.v << " want " << want.v;
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

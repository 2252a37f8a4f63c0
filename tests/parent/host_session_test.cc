// HostController with the real host program: events and frames arrive on the
// controller's threads, Stop ends the host the orderly way, and a host that
// is killed is reported with its status. Nothing is left behind either way.
#include "parent/host_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <mutex>
#include <string>
#include <vector>

#include "talvor_rtc_wrapper/vexa_api_types.h"
#include "talvor_rtc_wrapper/vexa_test_pattern.h"
#include "tests/parent/process_probe.h"
#include "tests/support/segments.h"
#include "tests/support/unique_name.h"
#include "tests/support/wait_bound.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

using talvor::vexa::parent::HostController;
using talvor::vexa::parent::HostControllerOptions;
using talvor::vexa::parent::HostEvent;
using talvor::vexa::parent::HostExit;
using talvor::vexa::parent::HostFrame;
using talvor::vexa::parent::HostOutput;

constexpr auto kWait = kWaitBound;

// Collects what the controller's threads deliver.
class Recorder {
 public:
  void OnEvent(const HostEvent& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event.name + " " + event.data);
    event_codes_.push_back(event.code);
    event_buffers_.emplace_back(event.buffer, event.buffer + event.buffer_size);
    changed_.notify_all();
  }
  void OnFrame(const HostFrame& frame) {
    const auto& h = frame.header;
    std::string error;
    const bool ok = !frame.truncated() &&
                    talvor::vexa::pattern::CheckI420(
                        frame.plane[0], frame.plane[1], frame.plane[2], h.picture[0],
                        h.picture[1], h.picture[2], h.picture[3], h.picture[4],
                        static_cast<uint32_t>(h.attribute1), &error);
    std::lock_guard<std::mutex> lock(mutex_);
    frame_numbers_.push_back(static_cast<uint32_t>(h.attribute1));
    if (!ok) bad_frames_.push_back(error);
    changed_.notify_all();
  }
  void OnExit(const HostExit& exit) {
    std::lock_guard<std::mutex> lock(mutex_);
    exits_.push_back(exit);
    changed_.notify_all();
  }

  template <typename Predicate>
  bool WaitFor(Predicate predicate) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return predicate(*this); });
  }
  bool HasEventContaining(const std::string& text) const { return FindEvent(text) >= 0; }
  // Index of the first event whose name and data hold `text`, or -1.
  int FindEvent(const std::string& text) const {
    for (size_t i = 0; i < events_.size(); ++i) {
      if (events_[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  }

  // Read under the lock (inside WaitFor) or once the controller has stopped.
  std::vector<std::string> events_;
  std::vector<uint32_t> event_codes_;
  std::vector<std::vector<uint8_t>> event_buffers_;
  std::vector<uint32_t> frame_numbers_;
  std::vector<std::string> bad_frames_;
  std::vector<HostExit> exits_;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

HostControllerOptions RealHostOptions(int value_type) {
  HostControllerOptions options;
  options.host_path = VEXA_TEST_HOST_PATH;
  options.id = UniqueName("parent_session");
  options.value_type = value_type;
  options.connect_timeout_ms = 10000;
  return options;
}

void Connect(HostController* controller, Recorder* recorder) {
  controller->SetEventCallback([recorder](const HostEvent& e) { recorder->OnEvent(e); });
  controller->SetFrameCallback([recorder](const HostFrame& f) { recorder->OnFrame(f); });
  controller->SetHostExitCallback([recorder](const HostExit& e) { recorder->OnExit(e); });
}

TEST(HostSession, EventsAndFramesArriveAndStopEndsTheHostInOrder) {
  // Both parameter modes: the capture parameters are written in the shape
  // that the host's valueType selects.
  struct Case {
    int value_type;
    const char* join;
    const char* capture;
  };
  const Case cases[] = {
      {3, R"({"channel":"parent_room"})", R"({"width":64,"height":48,"fps":0,"frames":6})"},
      {4, R"(["parent_room"])", R"([64,48,0,6])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "valueType " << c.value_type);
    Recorder recorder;
    HostController controller(RealHostOptions(c.value_type));
    Connect(&controller, &recorder);
    const auto started = controller.Start();
    ASSERT_TRUE(started.ok()) << started.message;
    ASSERT_TRUE(controller.running());

    ASSERT_TRUE(controller.CallEngine(2, c.join));
    EXPECT_TRUE(recorder.WaitFor(
        [](const Recorder& r) { return r.HasEventContaining("onJoinChannelSuccess"); }));
    ASSERT_TRUE(controller.CallEngine(4, c.capture));
    EXPECT_TRUE(recorder.WaitFor([](const Recorder& r) { return r.frame_numbers_.size() >= 6; }));

    const HostExit exit = controller.Stop();
    EXPECT_EQ(exit.exit_code, 0);
    EXPECT_FALSE(exit.forced);
    EXPECT_FALSE(exit.on_its_own);
    EXPECT_FALSE(controller.running());
    EXPECT_TRUE(ProcessIsGone(started.host_pid));
    EXPECT_FALSE(SegmentExists(controller.id()));
    EXPECT_FALSE(SegmentExists(talvor::vexa::RawDataChannelName(controller.id())));

    // Stop has joined every thread: what was recorded is final.
    EXPECT_TRUE(recorder.HasEventContaining("parent_room"));
    EXPECT_EQ(recorder.frame_numbers_, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(recorder.bad_frames_.empty()) << recorder.bad_frames_.front();
    EXPECT_TRUE(recorder.exits_.empty()) << "an orderly stop is not a death";
    EXPECT_FALSE(controller.CallEngine(7, ""));
  }
}

// Which target each call code reaches is the host's in-process table
// (vexa_rtc_main_test); here one buffer call goes through the parent library
// and its echo, with the buffer's bytes, comes back.
TEST(HostSession, ABufferCallAndItsEchoTravelThroughTheLibrary) {
  namespace codes = talvor::vexa;
  std::vector<uint8_t> buffer(300);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 7 + 1);

  Recorder recorder;
  HostController controller(RealHostOptions(3));
  Connect(&controller, &recorder);
  const auto started = controller.Start();
  ASSERT_TRUE(started.ok()) << started.message;
  // Identifier 7 only echoes; the parameter text finds the echo.
  const std::string params = R"({"case":"buffer"})";
  ASSERT_TRUE(controller.Call(codes::kCommandChannelCallWithBuffer, 7, params, buffer.data(),
                              buffer.size()));
  ASSERT_TRUE(recorder.WaitFor([&](const Recorder& r) { return r.FindEvent(params) >= 0; }));
  const int index = recorder.FindEvent(params);
  EXPECT_NE(recorder.events_[index].find("target=channel api=7"), std::string::npos)
      << recorder.events_[index];
  EXPECT_EQ(recorder.event_codes_[index], codes::kCommandChannelEventWithBuffer);
  // The engine echoes the first 64 bytes of a buffer call; the rest of the
  // event's buffer field arrives zero.
  const std::vector<uint8_t>& received = recorder.event_buffers_[index];
  ASSERT_GE(received.size(), 64u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 64, received.begin()));
  EXPECT_EQ(controller.Stop().exit_code, 0);
}

TEST(HostSession, AKilledHostIsReportedWithItsStatusAndCleanedUp) {
  Recorder recorder;
  HostController controller(RealHostOptions(3));
  Connect(&controller, &recorder);
  const auto started = controller.Start();
  ASSERT_TRUE(started.ok()) << started.message;
  // A running capture keeps the raw-data channel busy when the host dies.
  ASSERT_TRUE(controller.CallEngine(4, R"({"width":64,"height":48,"fps":200})"));
  ASSERT_TRUE(recorder.WaitFor([](const Recorder& r) { return !r.frame_numbers_.empty(); }));

  ASSERT_TRUE(KillProcess(started.host_pid));
  ASSERT_TRUE(recorder.WaitFor([](const Recorder& r) { return !r.exits_.empty(); }));
  EXPECT_TRUE(recorder.exits_.front().on_its_own);
#if !defined(_WIN32)
  EXPECT_EQ(recorder.exits_.front().exit_code, 128 + 9);  // SIGKILL
#endif
  EXPECT_FALSE(controller.running());
  EXPECT_TRUE(ProcessIsGone(started.host_pid));
  EXPECT_FALSE(SegmentExists(controller.id()));
  EXPECT_FALSE(SegmentExists(talvor::vexa::RawDataChannelName(controller.id())));
  EXPECT_FALSE(controller.CallEngine(7, ""));

  const HostExit exit = controller.Stop();
  EXPECT_TRUE(exit.on_its_own);
  EXPECT_EQ(recorder.exits_.size(), 1u);
}

// The host's log reaches a file or the line callback instead of the
// parent's own output, complete once Stop has returned, one log line per
// line: the payload's identifier bytes appear escaped, never as raw control
// bytes.
TEST(HostSession, HostOutputGoesToAFileOrToTheLineCallback) {
  for (const auto mode : {HostOutput::Mode::kFile, HostOutput::Mode::kLines}) {
    const bool to_file = mode == HostOutput::Mode::kFile;
    SCOPED_TRACE(to_file ? "file" : "lines");
    HostControllerOptions options = RealHostOptions(3);
    const std::filesystem::path log_path =
        std::filesystem::temp_directory_path() / UniqueName("host_output");
    std::vector<std::string> lines;
    std::mutex lines_mutex;
    options.output.mode = mode;
    options.output.file_path = log_path.string();
    options.output.line_callback = [&](const std::string& line) {
      std::lock_guard<std::mutex> lock(lines_mutex);
      lines.push_back(line);
    };
    HostController controller(options);
    const auto started = controller.Start();
    ASSERT_TRUE(started.ok()) << started.message;
    // Identifier 2 is "\x02\0\0\0": the logged text is that one byte.
    ASSERT_TRUE(controller.CallEngine(2, R"({"channel":"output_room"})"));
    EXPECT_EQ(controller.Stop().exit_code, 0);

    if (to_file) {
      std::ifstream file(log_path, std::ios::binary);
      for (std::string line; std::getline(file, line);) lines.push_back(line);
      file.close();
      std::filesystem::remove(log_path);
    } else {
      EXPECT_FALSE(std::filesystem::exists(log_path));
    }
    bool saw_call = false;
    for (const std::string& line : lines) {
      if (line.find("OnMessageReceived cmd 3 payload \\x02 len ") != std::string::npos) {
        saw_call = true;
      }
      for (const char c : line) {
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\t') << line;
      }
    }
    EXPECT_TRUE(saw_call) << lines.size() << " lines";
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

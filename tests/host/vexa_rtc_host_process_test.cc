// End-to-end tests: a parent creates the message segment and launches the
// real host binary, then calls, events and frames flow between the two
// processes, and the host ends when told to or when its parent is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "talvor_rtc_wrapper/vexa_test_pattern.h"
#include "tests/host/test_parent.h"
#include "tests/support/launched_child.h"
#include "tests/support/child_role.h"
#include "tests/support/unique_name.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

constexpr uint32_t kRelease = 1;
constexpr uint32_t kStartScreenCapture = 4;
constexpr uint32_t kStopScreenCapture = 5;
constexpr uint32_t kRaiseEvent = 6;
constexpr uint32_t kEcho = 7;

int64_t SelfPid() { return CurrentProcessId(); }

bool IsConnectReport(const ReceivedMessage& m) { return m.cmd == 1; }

size_t CountConnectReports(MessageRecorder& messages) {
  size_t count = 0;
  for (const ReceivedMessage& m : messages.Snapshot()) count += m.cmd == 1;
  return count;
}

// Waits for the host's end within the bound; its exit code, -2 on time-out.
int WaitForHostExit(VexaProcess* host) {
  int code = -2;
  if (!host->WaitForExit(static_cast<int>(kWaitBound.count()), &code)) {
    VexaProcess::DestroyVexaProcess(host, true);
    (void)host->WaitForExit(static_cast<int>(kWaitBound.count()), nullptr);
    return -2;
  }
  return code;
}

// A full life: connect, a call, events at their limits, frames from the
// engine's screen capture, then the engine release ends the host. Which
// target each call code reaches is the in-process table of
// vexa_rtc_main_test; here one call crosses the processes.
TEST(HostProcess, ServesItsParentUntilTheEngineIsReleased) {
  TestParent parent(UniqueName("vexa_host_e2e"));
  ASSERT_TRUE(parent.Listen());
  auto host = parent.LaunchHost(HostOptions(parent.id(), SelfPid()));
  ASSERT_NE(host, nullptr);
  const auto report = parent.messages().WaitFor(IsConnectReport);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->length, 0);
  EXPECT_TRUE(report->payload.empty());
  ASSERT_TRUE(parent.ReceiveFrames());

  // A buffer call reaches the engine and its echo comes back. Code 4 with
  // identifier 1 is an ordinary call: the host stays connected and serves
  // everything below.
  const char buffer[64] = "buffer bytes";
  parent.SendCall(4, kRelease, "e2e-call", buffer, sizeof(buffer));
  const auto echo = parent.messages().WaitForEvent("onApiCall", "params=e2e-call");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->cmd, 6u);
  EXPECT_NE(echo->data.find("target=engine api=1 mode=none"), std::string::npos) << echo->data;
  EXPECT_EQ(0, std::memcmp(echo->message.buffer, buffer, sizeof(buffer)));

  // Events cut at their limits: name and data fill their fields without
  // terminator, and of a 2000-byte buffer the first 896 bytes arrive.
  const struct {
    const char* params;
    uint32_t event_cmd;
    size_t name_length;
    size_t data_length;
    size_t buffer_length;
  } events[] = {
      {R"({"event":"n","event_length":128,"data":"d","data_length":1024})", 5, 128, 1024, 0},
      {R"({"event":"m","event_length":127,"data":"d","buffer_length":0,"handler":"channel"})",
       10, 127, 1, 0},
      {R"({"event":"b","event_length":200,"data":"d","buffer_length":5,"buffer_seed":9})", 6, 128,
       1, 5},
      {R"({"event":"c","data":"d","data_length":2000,"buffer_length":2000,"handler":"channel"})",
       10, 1, 1024, 2000},
  };
  for (const auto& e : events) {
    SCOPED_TRACE(e.params);
    const size_t from = parent.messages().Count();
    parent.SendCall(3, kRaiseEvent, e.params);
    const auto event = parent.messages().WaitFor(
        [](const ReceivedMessage& m) {
          const ReceivedEvent d = DecodeEvent(m);
          return d.name != "onApiCall" && d.name != "onError" && m.cmd >= 5;
        },
        from);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->cmd, e.event_cmd);
    EXPECT_EQ(event->length, 2180);
    ASSERT_EQ(event->payload.size(), 2048u);
    const ReceivedEvent decoded = DecodeEvent(*event);
    EXPECT_EQ(decoded.name.size(), e.name_length);
    EXPECT_EQ(decoded.data.size(), e.data_length);
    for (size_t i = 0; i < 896; ++i) {
      const uint8_t expected =
          i < e.buffer_length ? static_cast<uint8_t>((e.buffer_length == 5 ? 9 : 0) + i) : 0;
      ASSERT_EQ(static_cast<uint8_t>(decoded.message.buffer[i]), expected) << "byte " << i;
    }
  }

  // Frames of the engine's screen capture arrive whole on the raw-data channel.
  parent.SendCall(3, kStartScreenCapture, R"({"width":32,"height":4,"fps":0,"frames":2})");
  for (uint32_t number = 0; number < 2; ++number) {
    const auto frame = parent.frames().WaitForFrame();
    ASSERT_TRUE(frame) << "frame " << number;
    const auto& h = frame->header;
    EXPECT_EQ(h.frame_type, 0u);
    const int32_t picture[5] = {32, 4, 32, 16, 16};
    EXPECT_EQ(0, std::memcmp(h.picture, picture, sizeof(picture)));
    const uint32_t lengths[3] = {128, 32, 32};
    EXPECT_EQ(0, std::memcmp(h.plane_length, lengths, sizeof(lengths)));
    EXPECT_EQ(h.attribute1, static_cast<int32_t>(number));
    EXPECT_EQ(h.attribute3, 0);
    EXPECT_EQ(h.reserved, 0u);
    const unsigned char zero_config[520] = {};
    EXPECT_EQ(0, std::memcmp(h.config, zero_config, sizeof(zero_config)));
    ASSERT_EQ(frame->bytes.size(), 576u + 192u);
    const auto* y = reinterpret_cast<const uint8_t*>(frame->bytes.data()) + 576;
    std::string error;
    EXPECT_TRUE(talvor::vexa::pattern::CheckI420(y, y + 128, y + 160, 32, 4, 32, 16, 16,
                                                 number, &error))
        << error;
  }

  // The engine release ends the host; it reported its connection once.
  parent.SendCall(3, kRelease, "");
  EXPECT_EQ(WaitForHostExit(host.get()), 0);
  EXPECT_EQ(CountConnectReports(parent.messages()), 1u);
  EXPECT_EQ(LeftoverSegments(parent.id()), std::vector<std::string>{});
}

TEST(HostProcess, EndsAtOnceWithoutParentOrSegment) {
  const struct {
    const char* name;
    bool listen;
    bool with_pid;
  } cases[] = {
      {"no pid option", true, false},
      {"no segment for the id", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestParent parent(UniqueName("vexa_host_short"));
    if (c.listen) {
      ASSERT_TRUE(parent.Listen());
    }
    std::vector<std::string> options = {"id:" + parent.id()};
    if (c.with_pid) options.push_back("pid:" + std::to_string(SelfPid()));
    auto host = parent.LaunchHost(options);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(WaitForHostExit(host.get()), 0);
    if (c.listen) {
      const auto report = parent.messages().WaitFor(IsConnectReport);
      ASSERT_TRUE(report);
      EXPECT_EQ(report->length, 0);
      EXPECT_EQ(CountConnectReports(parent.messages()), 1u);
    }
    // The host gave up the raw-data name although no receiver ever opened it.
    EXPECT_EQ(LeftoverSegments(parent.id()), std::vector<std::string>{});
  }
}

TEST(HostProcess, ValueTypeSelectsTheEnginesJsonMode) {
  const struct {
    int value_type;
    const char* mode;
  } cases[] = {{3, "mode=object"}, {4, "mode=array"}, {5, "mode=none"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value_type);
    TestParent parent(UniqueName("vexa_host_json"));
    ASSERT_TRUE(parent.Listen());
    auto host = parent.LaunchHost(HostOptions(parent.id(), SelfPid(), c.value_type));
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(parent.messages().WaitFor(IsConnectReport));
    parent.SendCall(3, kEcho, "json");
    const auto echo = parent.messages().WaitForEvent("onApiCall", "params=json");
    ASSERT_TRUE(echo);
    EXPECT_NE(echo->data.find(c.mode), std::string::npos) << echo->data;
    parent.SendCall(3, kRelease, "");
    EXPECT_EQ(WaitForHostExit(host.get()), 0);
  }
}

// The parent stops taking frames (it never opens the raw-data channel), so the
// capture thread of a running capture waits in its frame send; then the
// release call must still end the host, with status 0.
TEST(HostProcess, ReleaseEndsTheHostWhileItsFramesAreBlocked) {
  TestParent parent(UniqueName("vexa_host_blocked"));
  ASSERT_TRUE(parent.Listen());
  auto host = parent.LaunchHost(HostOptions(parent.id(), SelfPid()));
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(parent.messages().WaitFor(IsConnectReport));
  // The host made its raw-data segment before its report.
  const SlotWatch frame_slot(talvor::vexa::RawDataChannelName(parent.id()));
  ASSERT_TRUE(frame_slot.opened());
  parent.SendCall(3, kStartScreenCapture, R"({"width":32,"height":4,"fps":0,"frames":0})");
  ASSERT_TRUE(parent.messages().WaitForEvent("onApiCall", "api=4"));
  // The first frame fills the slot, so every later send waits.
  ASSERT_TRUE(frame_slot.WaitForSlots<talvor::vexa::VexaRawDataChannel>(0, 1, true));
  parent.SendCall(3, kRelease, "");
  EXPECT_EQ(WaitForHostExit(host.get()), 0);
  RemoveSegments(parent.id());
}

// A parent that stays alive and answers its messages but takes no frames:
// the capture thread's frame send gives up after its time-out each time, so
// stopping the capture and restarting it (both join the capture thread) end,
// the host goes on serving calls, and the release ends it with status 0.
// Cases: the parent never opens the raw-data channel; it opens the channel
// and never reads from it.
TEST(HostProcess, StopAndRestartEndWhileALiveParentTakesNoFrames) {
  for (const bool attach_receiver : {false, true}) {
    SCOPED_TRACE(attach_receiver ? "attached, never reads" : "never attached");
    TestParent parent(UniqueName("vexa_host_untaken"));
    ASSERT_TRUE(parent.Listen());
    auto host = parent.LaunchHost(HostOptions(parent.id(), SelfPid()));
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(parent.messages().WaitFor(IsConnectReport));
    // Taken before the receiver below unlinks the name.
    const SlotWatch frame_slot(talvor::vexa::RawDataChannelName(parent.id()));
    ASSERT_TRUE(frame_slot.opened());
    talvor::vexa::VexaIpcReceiver idle_receiver;
    if (attach_receiver) {
      ASSERT_TRUE(idle_receiver.Initialize(talvor::vexa::RawDataChannelName(parent.id()), nullptr));
    }
    const char* const capture = R"({"width":32,"height":4,"fps":0,"frames":0})";
    parent.SendCall(3, kStartScreenCapture, capture);
    ASSERT_TRUE(parent.messages().WaitForEvent("onApiCall", "api=4"));
    // The first frame fills the slot, so every later send waits.
    ASSERT_TRUE(frame_slot.WaitForSlots<talvor::vexa::VexaRawDataChannel>(0, 1, true));
    size_t from = parent.messages().Count();
    parent.SendCall(3, kStopScreenCapture, "");
    EXPECT_TRUE(parent.messages().WaitForEvent("onScreenCaptureStopped", "stopped", from));

    // The stop above joined the capture thread; the slot still holds the
    // frame nobody took, so the restarted capture's sends wait at once.
    from = parent.messages().Count();
    parent.SendCall(3, kStartScreenCapture, capture);
    ASSERT_TRUE(parent.messages().WaitForEvent("onScreenCaptureStarted", "", from));
    ASSERT_TRUE(frame_slot.WaitForSlots<talvor::vexa::VexaRawDataChannel>(0, 1, true));
    from = parent.messages().Count();
    parent.SendCall(3, kStartScreenCapture, capture);
    EXPECT_TRUE(parent.messages().WaitForEvent("onScreenCaptureStopped", "restarted", from));
    // Calls are served in order: the echo answers only after the restart
    // has returned.
    parent.SendCall(3, kEcho, "still serving");
    EXPECT_TRUE(parent.messages().WaitForEvent("onApiCall", "params=still serving", from));

    parent.SendCall(3, kRelease, "");
    EXPECT_EQ(WaitForHostExit(host.get()), 0);
    idle_receiver.Release();
    RemoveSegments(parent.id());
  }
}

// A parent truncates the message segment under its host (Linux): the host's
// receive loop meets the fault, logs it and ends the run with status 0; the
// parent's own endpoint survives it too.
TEST(HostProcess, AShrunkMessageSegmentEndsTheHostCleanly) {
  TestParent parent(UniqueName("vexa_host_shrunk"));
  ASSERT_TRUE(parent.Listen());
  const int held = HoldSegment(parent.id());
  if (held < 0) GTEST_SKIP() << "segments cannot shrink on this system";
  auto host = parent.LaunchHost(HostOptions(parent.id(), SelfPid()));
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(parent.messages().WaitFor(IsConnectReport));
  ASSERT_TRUE(ShrinkHeldSegment(held, 0));
  parent.SendCall(3, kEcho, "after the shrink");
  EXPECT_EQ(WaitForHostExit(host.get()), 0);
  RemoveSegments(parent.id());
}

// Child role: a parent that launches a host, waits for its connect report and
// then stops reading. Modes: "idle" does nothing more; "fill" asks the engine
// for so many events that an engine thread blocks in its event send;
// "stopcapture" starts a capture without ever taking a frame, so the capture
// thread blocks in its frame send, and then asks for the capture to stop, so
// the host's main thread waits to join that thread. Each mode waits for its
// state in the segments' slot words. It writes the host's pid
// to the file named by argv[2] and waits to be killed.
// argv: id, mode, pid file.
VEXA_CHILD_ROLE(parent_to_be_killed) {
  if (argc != 3) return 2;
  const std::string id = argv[0];
  const bool fill = std::strcmp(argv[1], "fill") == 0;
  const bool stop_capture = std::strcmp(argv[1], "stopcapture") == 0;

  // The handler takes the connect report and then blocks: the reader stays
  // attached and nothing more is read, so the host's sends fill the channel.
  struct StallingHandler : talvor::vexa::VexaIpcHandler {
    std::atomic<bool> connected{false};
    void OnMessageReceived(unsigned int cmd, const char*, int) override {
      if (cmd == 1) connected = true;
      std::this_thread::sleep_for(std::chrono::seconds(60));
    }
  } handler;
  talvor::vexa::VexaIpc ipc(&handler);
  if (!ipc.Initialize(id.c_str()) || !ipc.Listen()) return 3;
  // Taken before the host unlinks the name.
  const SlotWatch message_slots(id);
  if (!message_slots.opened()) return 3;
  std::thread loop([&ipc] { ipc.Run(); });
  loop.detach();

  auto host = LaunchHostProcess(HostOptions(id, CurrentProcessId()));
  if (host == nullptr) return 4;
  const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
  while (!handler.connected) {
    if (std::chrono::steady_clock::now() > deadline) return 5;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (fill) {
    talvor::vexa::VexaApiCallMessage call;
    const int length = talvor::vexa::EncodeApiCall(kRaiseEvent, R"({"count":1000})",
                                                   nullptr, 0, &call);
    ipc.Send(3, reinterpret_cast<const char*>(&call), length);
    // Every reply slot full: the next event send waits.
    if (!message_slots.WaitForSlots<talvor::vexa::VexaMessageChannels>(
            kReplyChannel, talvor::vexa::kMessageSlotCount, true)) {
      return 7;
    }
  }
  if (stop_capture) {
    talvor::vexa::VexaApiCallMessage call;
    int length = talvor::vexa::EncodeApiCall(
        kStartScreenCapture, R"({"width":32,"height":4,"fps":0,"frames":0})", nullptr, 0, &call);
    ipc.Send(3, reinterpret_cast<const char*>(&call), length);
    // The first frame fills the slot, so the capture thread's next send waits.
    const SlotWatch frame_slot(talvor::vexa::RawDataChannelName(id));
    if (!frame_slot.WaitForSlots<talvor::vexa::VexaRawDataChannel>(0, 1, true)) return 8;
    length = talvor::vexa::EncodeApiCall(kStopScreenCapture, "", nullptr, 0, &call);
    ipc.Send(3, reinterpret_cast<const char*>(&call), length);
    // Every call slot empty: the host has taken the stop and its main thread
    // joins the capture thread.
    if (!message_slots.WaitForSlots<talvor::vexa::VexaMessageChannels>(
            kCallChannel, talvor::vexa::kMessageSlotCount, false)) {
      return 9;
    }
  }
  {
    std::ofstream pid_file(argv[2]);
    pid_file << host->pid() << "\n";
  }
  std::this_thread::sleep_for(kWaitBound);
  return 6;  // should have been killed
}

int64_t ReadPidFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream file(path);
    std::string line;
    if (std::getline(file, line) && !line.empty() && file.good()) {
      return std::stoll(line);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

TEST(HostProcess, KilledParentEndsTheHost) {
  // The host outlives its killed parent; this process adopts it to read its
  // exit code.
  if (!AdoptOrphans()) GTEST_SKIP() << "cannot adopt orphaned processes here";
  for (const char* mode : {"idle", "fill", "stopcapture"}) {
    SCOPED_TRACE(mode);
    const std::string id = UniqueName("vexa_host_orphan");
    RemoveSegments(id);
    const std::string pid_file = ::testing::TempDir() + id + ".pid";
    std::remove(pid_file.c_str());
    LaunchedChild parent;
    ASSERT_TRUE(parent.StartRole("parent_to_be_killed", {id, mode, pid_file}));
    const int64_t host_pid = ReadPidFile(pid_file);
    ASSERT_GT(host_pid, 0) << "the parent role did not get its host running";

    ASSERT_TRUE(parent.Kill());
    ASSERT_TRUE(parent.WaitForExit(kWaitBound));
    const auto code = WaitForChildExit(host_pid);
    ASSERT_TRUE(code) << "the host did not end after its parent was killed";
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(LeftoverSegments(id), std::vector<std::string>{});
    std::remove(pid_file.c_str());
    RemoveSegments(id);
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

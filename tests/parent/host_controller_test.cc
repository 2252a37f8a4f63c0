// HostController against stand-in hosts: this test program relaunched in a
// child role plays a host that fails in one particular way.
#include "parent/host_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/internal/ipc/vexa_ipc.h"
#include "base/internal/ipc/vexa_ipc_sender.h"
#include "tests/parent/process_probe.h"
#include "tests/support/launched_child.h"
#include "tests/support/child_role.h"
#include "tests/support/segments.h"
#include "tests/support/unique_name.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

using talvor::vexa::parent::HostController;
using talvor::vexa::parent::HostControllerOptions;
using talvor::vexa::parent::StartError;
using talvor::vexa::parent::StartResult;

// Stand-in hosts end on their own after this long if nobody ends them.
constexpr auto kStandInLifetime = std::chrono::seconds(30);

// The value of a "key:value" argument, as the controller passes them.
std::string OptionValue(int argc, char** argv, const std::string& key) {
  const std::string prefix = key + ":";
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return argv[i] + prefix.size();
  }
  return std::string();
}

}  // namespace

// Creates the raw-data segment as a real host does, then dies without giving
// its name up, the way a crashing host would.
VEXA_CHILD_ROLE(host_exits_at_once) {
  auto* sender = new VexaIpcSender();  // deliberately never released
  (void)sender->Initialize(talvor::vexa::RawDataChannelName(OptionValue(argc, argv, "id")));
  std::_Exit(7);
}

// Starts and never says anything.
VEXA_CHILD_ROLE(host_never_reports) {
  std::this_thread::sleep_for(kStandInLifetime);
  return 0;
}

// Creates the raw-data segment, connects and reports that setting up failed
// (2), then stays alive as a host with a failed sender does.
VEXA_CHILD_ROLE(host_reports_failure) {
  const std::string id = OptionValue(argc, argv, "id");
  VexaIpcSender sender;
  (void)sender.Initialize(talvor::vexa::RawDataChannelName(id));
  VexaIpc ipc(nullptr);
  if (!ipc.Initialize(id.c_str()) || !ipc.Connect()) return 3;
  ipc.Send(talvor::vexa::kCommandConnectFailure, nullptr, 0);
  std::this_thread::sleep_for(kStandInLifetime);
  return 0;
}

TEST(HostControllerStart, EachFailureNamesItsStepAndLeavesNothingBehind) {
  struct Case {
    const char* label;
    const char* role;  // null: a host program that does not exist
    StartError expected;
    const char* message_part;
    int connect_timeout_ms;
  };
  const Case cases[] = {
      {"missing program", nullptr, StartError::kHostNotFound, "not found", 10000},
      {"exits at once", "host_exits_at_once", StartError::kHostExited, "exit status 7", 10000},
      {"reports failure", "host_reports_failure", StartError::kHostReportedFailure, "report 2",
       10000},
      {"never reports", "host_never_reports", StartError::kConnectTimeout, "300 ms", 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HostControllerOptions options;
    options.id = UniqueName("parent_start");
    RemoveSegment(options.id);
    RemoveSegment(talvor::vexa::RawDataChannelName(options.id));
    options.connect_timeout_ms = c.connect_timeout_ms;
    if (c.role != nullptr) {
      options.host_path = SelfExecutablePath();
      options.host_arguments = {std::string(kChildRoleFlag) + c.role};
    } else {
      options.host_path = UniqueName("no_such_host_program");
    }

    HostController controller(options);
    const StartResult result = controller.Start();
    EXPECT_EQ(result.error, c.expected) << result.message;
    EXPECT_NE(result.message.find(c.message_part), std::string::npos) << result.message;
    EXPECT_FALSE(controller.running());
    if (c.role != nullptr) {
      ASSERT_GT(result.host_pid, 0);
      EXPECT_TRUE(ProcessIsGone(result.host_pid)) << "host left running or unreaped";
    }
    EXPECT_FALSE(SegmentExists(options.id));
    EXPECT_FALSE(SegmentExists(talvor::vexa::RawDataChannelName(options.id)));
    EXPECT_FALSE(controller.Call(talvor::vexa::kCommandEngineCall, 2, "{}"));
  }
}

// Checks that its first arguments arrived whole, then connects and reports
// that setting up failed (2): a report that proves the start got that far.
VEXA_CHILD_ROLE(host_checks_arguments) {
  if (argc < 2 || std::string(argv[0]) != "two words" ||
      std::string(argv[1]) != "quote\"d \\ back\\") {
    return 9;
  }
  VexaIpc ipc(nullptr);
  const std::string id = OptionValue(argc, argv, "id");
  if (!ipc.Initialize(id.c_str()) || !ipc.Connect()) return 3;
  ipc.Send(talvor::vexa::kCommandConnectFailure, nullptr, 0);
  std::this_thread::sleep_for(kStandInLifetime);
  return 0;
}

TEST(HostControllerStart, HostPathAndArgumentsMayHoldBlanks) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / (UniqueName("vexa host") + " dir");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path self = SelfExecutablePath();
  const std::filesystem::path host = folder / ("stand-in " + self.filename().string());
  std::filesystem::copy_file(self, host);

  HostControllerOptions options;
  options.id = UniqueName("parent_blank");
  options.host_path = host.string();
  options.host_arguments = {std::string(kChildRoleFlag) + "host_checks_arguments",
                            "two words", "quote\"d \\ back\\"};
  {
    HostController controller(options);
    const StartResult result = controller.Start();
    EXPECT_EQ(result.error, StartError::kHostReportedFailure) << result.message;
    EXPECT_GT(result.host_pid, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

TEST(HostControllerStart, LaunchFailureCarriesTheSystemsReason) {
  // A file that exists but may not be run.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / UniqueName("vexa_not_a_program");
  { std::ofstream(file) << "not a program"; }
  std::filesystem::permissions(file, std::filesystem::perms::owner_read);

  HostControllerOptions options;
  options.id = UniqueName("parent_noexec");
  options.host_path = file.string();
  HostController controller(options);
  const StartResult result = controller.Start();
  std::error_code ignored;
  std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove(file, ignored);
  EXPECT_EQ(result.error, StartError::kLaunchFailed);
  EXPECT_NE(result.message.find("could not start the host program " + file.string() + ": "),
            std::string::npos)
      << result.message;
  EXPECT_GT(result.message.size(), result.message.find(": ") + 2) << "the reason is missing";
  EXPECT_EQ(result.host_pid, 0);
  EXPECT_FALSE(SegmentExists(options.id));
}

namespace {

// Sets up like a host and reports success. Mode "deaf": never reads a call,
// so the inbox fills. Mode "frames": sends a frame whose header states more
// plane bytes than travel, then a consistent one, and keeps reading calls
// until the release.
int StandInHost(int argc, char** argv, bool deaf) {
  const std::string id = OptionValue(argc, argv, "id");
  VexaIpcSender sender;
  if (!sender.Initialize(talvor::vexa::RawDataChannelName(id))) return 3;
  struct ReleaseHandler : talvor::vexa::VexaIpcHandler {
    VexaIpc* ipc = nullptr;
    void OnMessageReceived(uint32_t cmd, const char* data, int32_t length) override {
      talvor::vexa::VexaApiCallMessage call;
      talvor::vexa::DecodeApiCall(data, length, &call);
      if (cmd == talvor::vexa::kCommandEngineCall &&
          call.identifier == talvor::vexa::kApiIdentifierRelease) {
        ipc->Disconnect();
      }
    }
  } handler;
  VexaIpc ipc(&handler);
  handler.ipc = &ipc;
  if (!ipc.Initialize(id.c_str()) || !ipc.Connect()) return 3;
  ipc.Send(talvor::vexa::kCommandConnectSuccess, nullptr, 0);
  if (deaf) {
    std::this_thread::sleep_for(kStandInLifetime);
    return 0;
  }
  // 20x10 I420: planes of 200, 50 and 50 bytes.
  talvor::vexa::VexaVideoFrameHeader header{};
  const int32_t picture[5] = {20, 10, 20, 10, 10};
  std::memcpy(header.picture, picture, sizeof(picture));
  header.plane_length[0] = 200;
  header.plane_length[1] = header.plane_length[2] = 50;
  std::string block(576 + 300, '\0');
  std::memcpy(&block[0], &header, sizeof(header));
  // Stated 876 bytes, 776 travel: a receiver that trusted the header would
  // read 100 bytes that did not arrive.
  sender.Send(block.data(), static_cast<int32_t>(block.size() - 100));
  sender.Send(block.data(), static_cast<int32_t>(block.size()));
  ipc.Run();
  return 0;
}

}  // namespace

VEXA_CHILD_ROLE(host_stops_taking_calls) { return StandInHost(argc, argv, true); }
VEXA_CHILD_ROLE(host_sends_a_short_frame) { return StandInHost(argc, argv, false); }

HostControllerOptions StandInOptions(const char* role, const char* name) {
  HostControllerOptions options;
  options.id = UniqueName(name);
  RemoveSegment(options.id);
  RemoveSegment(talvor::vexa::RawDataChannelName(options.id));
  options.host_path = SelfExecutablePath();
  options.host_arguments = {std::string(kChildRoleFlag) + role};
  return options;
}

// A host that is alive but takes no calls: once its ten inbox slots are
// full, a call fails after the call time-out with a reason, and Stop ends
// the host by force after the stop time-out, which is not a clean stop.
TEST(HostControllerCalls, ACallToAHostThatStoppedTakingCallsTimesOut) {
  HostControllerOptions options = StandInOptions("host_stops_taking_calls", "parent_deaf");
  options.call_timeout_ms = 200;
  options.stop_timeout_ms = 200;
  HostController controller(options);
  const StartResult started = controller.Start();
  ASSERT_TRUE(started.ok()) << started.message;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(controller.CallEngine(7, "{}")) << "call " << i << ": "
                                                << controller.last_call_error();
  }
  EXPECT_FALSE(controller.CallEngine(7, "{}"));
  EXPECT_NE(controller.last_call_error().find("did not take the call within 200 ms"),
            std::string::npos)
      << controller.last_call_error();
  const talvor::vexa::parent::HostExit exit = controller.Stop();
  EXPECT_TRUE(exit.forced);
  EXPECT_FALSE(exit.stopped_cleanly());
  EXPECT_TRUE(ProcessIsGone(started.host_pid));
  EXPECT_FALSE(SegmentExists(options.id));
}

// The frame callback sees only the consistent frame; the block whose header
// states more than arrived goes to the fault callback with its reason.
TEST(HostControllerFrames, ABlockShorterThanItsHeaderStatesIsRefused) {
  HostController controller(StandInOptions("host_sends_a_short_frame", "parent_short"));
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<size_t> frames;
  std::vector<std::string> faults;
  controller.SetFrameCallback([&](const talvor::vexa::parent::HostFrame& frame) {
    std::lock_guard<std::mutex> lock(mutex);
    frames.push_back(frame.block_size);
    changed.notify_all();
  });
  controller.SetFrameFaultCallback([&](const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex);
    faults.push_back(reason);
    changed.notify_all();
  });
  const StartResult started = controller.Start();
  ASSERT_TRUE(started.ok()) << started.message;
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(15),
                                 [&] { return frames.size() + faults.size() >= 2; }));
  }
  const talvor::vexa::parent::HostExit exit = controller.Stop();
  EXPECT_TRUE(exit.stopped_cleanly()) << exit.exit_code;
  EXPECT_EQ(frames, std::vector<size_t>{876});
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_NE(faults[0].find("876 bytes but 776 arrived"), std::string::npos) << faults[0];
  EXPECT_EQ(controller.frame_faults(), 1u);
}

}  // namespace test
}  // namespace vexa
}  // namespace talvor

// HostController against stand-in hosts: this test program relaunched in a
// child role plays a host that fails in one particular way.
#include "parent/host_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "base/internal/ipc/native_shm_interface.h"
#include "base/internal/ipc/vexa_ipc.h"
#include "tests/parent/process_probe.h"
#include "tests/support/child_process.h"
#include "tests/support/child_role.h"
#include "tests/support/unique_name.h"

namespace {

using talvor::vexa::VexaIpc;
using talvor::vexa::VexaIpcSender;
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

bool SegmentExists(const std::string& name) {
  std::unique_ptr<native_shm_interface> segment(make_native_shm());
  if (segment->open(name) != 0) return false;
  (void)segment->close();
  return true;
}

void RemoveSegment(const std::string& name) {
  std::unique_ptr<native_shm_interface> segment(make_native_shm());
  (void)segment->remove(name);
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
    options.id = vexa::test::UniqueName("parent_start");
    RemoveSegment(options.id);
    RemoveSegment(talvor::vexa::RawDataChannelName(options.id));
    options.connect_timeout_ms = c.connect_timeout_ms;
    if (c.role != nullptr) {
      options.host_path = vexa::test::SelfExecutablePath();
      options.host_arguments = {std::string(vexa::test::kChildRoleFlag) + c.role};
    } else {
      options.host_path = vexa::test::UniqueName("no_such_host_program");
    }

    HostController controller(options);
    const StartResult result = controller.Start();
    EXPECT_EQ(result.error, c.expected) << result.message;
    EXPECT_NE(result.message.find(c.message_part), std::string::npos) << result.message;
    EXPECT_FALSE(controller.running());
    if (c.role != nullptr) {
      ASSERT_GT(result.host_pid, 0);
      EXPECT_TRUE(vexa::test::ProcessIsGone(result.host_pid)) << "host left running or unreaped";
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
      std::filesystem::temp_directory_path() / (vexa::test::UniqueName("vexa host") + " dir");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path self = vexa::test::SelfExecutablePath();
  const std::filesystem::path host = folder / ("stand-in " + self.filename().string());
  std::filesystem::copy_file(self, host);

  HostControllerOptions options;
  options.id = vexa::test::UniqueName("parent_blank");
  options.host_path = host.string();
  options.host_arguments = {std::string(vexa::test::kChildRoleFlag) + "host_checks_arguments",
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
      std::filesystem::temp_directory_path() / vexa::test::UniqueName("vexa_not_a_program");
  { std::ofstream(file) << "not a program"; }
  std::filesystem::permissions(file, std::filesystem::perms::owner_read);

  HostControllerOptions options;
  options.id = vexa::test::UniqueName("parent_noexec");
  options.host_path = file.string();
  HostController controller(options);
  const StartResult result = controller.Start();
  std::filesystem::remove(file);
  EXPECT_EQ(result.error, StartError::kLaunchFailed);
  EXPECT_NE(result.message.find("could not start the host program " + file.string() + ": "),
            std::string::npos)
      << result.message;
  EXPECT_GT(result.message.size(), result.message.find(": ") + 2) << "the reason is missing";
  EXPECT_EQ(result.host_pid, 0);
  EXPECT_FALSE(SegmentExists(options.id));
}

// Linux specifics of process control: reaping, signal statuses, descriptors
// a child must not inherit, and no short-folder retry (a Windows rule).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/internal/process/vexa_process.h"
#include "tests/process/vexa_process_test_util.h"
#include "tests/support/launched_child.h"
#include "tests/support/child_role.h"
#include "tests/support/unique_name.h"

namespace talvor {
namespace vexa {
namespace test {

// Ends itself with the signal argv[0].
VEXA_CHILD_ROLE(raise_signal) {
  if (argc != 1) return 3;
  raise(std::atoi(argv[0]));
  return 3;
}

// Exit 0 when descriptor argv[0] is not open in this process, 5 otherwise.
VEXA_CHILD_ROLE(fd_closed) {
  if (argc != 1) return 3;
  return fcntl(std::atoi(argv[0]), F_GETFD) == -1 && errno == EBADF ? 0 : 5;
}

const char* const kLaunchCallName = "posix_spawn";
const size_t kCreateAttempts = 1;
namespace {

// True when `pid` is neither our child nor a zombie of ours.
bool IsReaped(pid_t pid) {
  return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

TEST(VexaProcessPosixTest, SignalledProcessReports128PlusSignal) {
  for (const int signal_number : {SIGTERM, SIGKILL}) {
    ProcessGuard child(LaunchRole("raise_signal", {std::to_string(signal_number)}));
    ASSERT_NE(child.process, nullptr);
    int exit_code = -1;
    ASSERT_TRUE(child.process->WaitForExit(kWaitBoundMs, &exit_code));
    EXPECT_EQ(exit_code, 128 + signal_number);
    EXPECT_TRUE(IsReaped(child.process->pid()));
  }
}

// A terminal's Ctrl-C goes to its foreground process group: a started process
// must not share the launcher's, or it would die with the launcher's signal
// instead of being ended by it.
TEST(VexaProcessPosixTest, StartedProcessLeadsAProcessGroupOfItsOwn) {
  Gate gate;
  ProcessGuard child(LaunchRole("wait_for_file", {gate.path()}));
  ASSERT_NE(child.process, nullptr);
  const pid_t pid = child.process->pid();
  EXPECT_EQ(getpgid(pid), pid);
  EXPECT_NE(getpgid(pid), getpgrp());
}

TEST(VexaProcessPosixTest, TerminateKillsAndReapsTheChild) {
  Gate gate;
  ProcessGuard child(LaunchRole("wait_for_file", {gate.path()}));
  ASSERT_NE(child.process, nullptr);
  const pid_t pid = child.process->pid();
  ASSERT_FALSE(IsReaped(pid));
  VexaProcess::DestroyVexaProcess(child.process.get(), true);
  EXPECT_TRUE(IsReaped(pid));
  int exit_code = -1;
  ASSERT_TRUE(child.process->WaitForExit(0, &exit_code));
  EXPECT_EQ(exit_code, 128 + SIGKILL);
}

TEST(VexaProcessPosixTest, DeletingTheObjectKeepsTheMonitorWaitValid) {
  Gate gate;
  VexaProcess* process = LaunchRole("wait_for_file", {gate.path()});
  ASSERT_NE(process, nullptr);
  const pid_t pid = process->pid();
  ExitRecorder recorder;
  process->Monitor(recorder.Callback());
  delete process;
  // The process is not affected, and the thread still waits for its end.
  EXPECT_TRUE(recorder.calls().empty());
  EXPECT_EQ(kill(pid, 0), 0);

  gate.Open();
  ASSERT_TRUE(recorder.WaitForCalls(1));
  EXPECT_EQ(recorder.calls(), std::vector<VexaProcess*>{process});
  // The owner that deleted the object reaps the child itself.
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(VexaProcessPosixTest, ChildInheritsNoExtraDescriptor) {
  // A descriptor deliberately left inheritable by this process.
  const int inheritable = dup(STDOUT_FILENO);
  ASSERT_GE(inheritable, 0);
  ProcessGuard child(LaunchRole("fd_closed", {std::to_string(inheritable)}));
  close(inheritable);
  ASSERT_NE(child.process, nullptr);
  int exit_code = -1;
  ASSERT_TRUE(child.process->WaitForExit(kWaitBoundMs, &exit_code));
  EXPECT_EQ(exit_code, 0);
}

TEST(VexaProcessPosixTest, NoRetryWithShortFolderName) {
  // "<dir>/Program Files/<program>" does not exist, "<dir>/Progra~1" leads to
  // the folder of this program: the short-folder retry is a Windows rule, so
  // nothing starts, and the one error line says why in the system's words.
  const std::filesystem::path self = SelfExecutablePath();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / UniqueName("vexa_process_short");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directory(dir);
  std::filesystem::create_directory_symlink(self.parent_path(), dir / "Progra~1");
  const std::string path =
      (dir / "Program Files" / self.filename()).string() + " ";

  LaunchedChild child;
  ASSERT_TRUE(child.StartRole("try_launch", {path, "--vexa-child=exit_with", "7"},
                              LaunchedChild::kCollectOutput));
  ASSERT_TRUE(child.WaitForExit(test::kWaitBound));
  std::filesystem::remove_all(dir);
  EXPECT_EQ(child.exit_code(), 0);
  const std::string& out = child.standard_output();
  // The published text is split at blanks: the program is ".../Program".
  EXPECT_NE(out.find("talvor::vexa::VexaProcess::CreateVexaProcess posix_spawn " +
                     (dir / "Program").string() + ": No such file or directory"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("posix_spawn", out.find("posix_spawn") + 1), std::string::npos) << out;
  EXPECT_EQ(out.find("CreateProcessA"), std::string::npos) << out;
}

TEST(VexaProcessPosixTest, ModuleFileNameIsTheResolvedExecutable) {
  std::string path;
  ASSERT_TRUE(VexaProcess::GetCurrentModuleFileName(path));
  EXPECT_EQ(path, std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(VexaProcess::GetCurrentPid(), getpid());
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

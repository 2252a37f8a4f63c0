// Process control across real processes: this program relaunched in child
// roles through CreateVexaProcess, opened, monitored and terminated.
#include "base/internal/process/vexa_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/internal/process/vexa_process_launcher.h"
#include "tests/process/vexa_process_test_util.h"
#include "tests/support/launched_child.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

TEST(VexaProcessLaunchTest, LaunchProcessDeliversEachArgumentWhole) {
  for (size_t i = 0; i < test::ArgumentCases().size(); ++i) {
    std::vector<std::string> args{std::to_string(i)};
    args.insert(args.end(), test::ArgumentCases()[i].begin(), test::ArgumentCases()[i].end());
    ProcessGuard child(LaunchRole("expect_case", args));
    ASSERT_NE(child.process, nullptr) << i;
    int exit_code = -1;
    ASSERT_TRUE(child.process->WaitForExit(kWaitBoundMs, &exit_code)) << i;
    EXPECT_EQ(exit_code, 0) << "case " << i;
  }
}

TEST(VexaProcessLaunchTest, LaunchFailureGivesTheSystemsReason) {
  LaunchError error;
  EXPECT_EQ(LaunchProcess("/nonexistent_vexa_dir/program", {"a"}, &error), nullptr);
  EXPECT_EQ(error.call, test::kLaunchCallName);
  EXPECT_NE(error.code, 0);
  EXPECT_FALSE(error.text().empty());
}

// The published form: the child receives the words of the joined text.
TEST(VexaProcessLaunchTest, CreateVexaProcessChildReceivesTheWordsOfTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const Case cases[] = {
      {{"id:abc", "pid:12", "valueType:3"}, "id:abc|pid:12|valueType:3"},
      // One argument holding a blank becomes two words.
      {{"a b", "c"}, "a|b|c"},
      // Nothing is interpreted: no shell, no quotes, no expansion.
      {{"'q'", "\"r\"", "$HOME", "*", "a;b", "x\\y"}, "'q'|\"r\"|$HOME|*|a;b|x\\y"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{c.expected};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessGuard child(CreateRole("expect_words", args));
    ASSERT_NE(child.process, nullptr) << c.expected;
    int exit_code = -1;
    ASSERT_TRUE(child.process->WaitForExit(kWaitBoundMs, &exit_code)) << c.expected;
    EXPECT_EQ(exit_code, 0) << c.expected;
  }
}

TEST(VexaProcessLaunchTest, PathRunsTogetherWithTheFirstArgument) {
  // No blank after the path: the first argument must bring its own.
  const std::string path = SelfExecutablePath();
  const char* const args[] = {" --vexa-child=exit_with", "0", nullptr};
  ProcessGuard child(VexaProcess::CreateVexaProcess(path.c_str(), args));
  ASSERT_NE(child.process, nullptr);
  int exit_code = -1;
  ASSERT_TRUE(child.process->WaitForExit(kWaitBoundMs, &exit_code));
  EXPECT_EQ(exit_code, 0);

  // Without it the program name absorbs the flag and cannot be found.
  const char* const joined[] = {"--vexa-child=exit_with", "0", nullptr};
  EXPECT_EQ(VexaProcess::CreateVexaProcess(path.c_str(), joined), nullptr);
}

TEST(VexaProcessLaunchTest, WaitForExitGivesTheExitCode) {
  for (const int code : {0, 3, 255}) {
    ProcessGuard child(LaunchRole("exit_with", {std::to_string(code)}));
    ASSERT_NE(child.process, nullptr);
    int exit_code = -1;
    ASSERT_TRUE(child.process->WaitForExit(kWaitBoundMs, &exit_code));
    EXPECT_EQ(exit_code, code);
    // A second wait reports the same status.
    exit_code = -1;
    ASSERT_TRUE(child.process->WaitForExit(0, &exit_code));
    EXPECT_EQ(exit_code, code);
  }
}

TEST(VexaProcessLaunchTest, WaitForExitTimesOutOnARunningProcess) {
  Gate gate;
  ProcessGuard child(LaunchRole("wait_for_file", {gate.path()}));
  ASSERT_NE(child.process, nullptr);
  EXPECT_FALSE(child.process->WaitForExit(0, nullptr));
  EXPECT_FALSE(child.process->WaitForExit(20, nullptr));
  gate.Open();
  int exit_code = -1;
  ASSERT_TRUE(child.process->WaitForExit(kWaitBoundMs, &exit_code));
  EXPECT_EQ(exit_code, 0);
}

// The failed launches run in a child whose output is captured, to count the
// error lines they write.
TEST(VexaProcessLaunchTest, FailedLaunchGivesNullAndItsErrorLines) {
  struct Case {
    std::string path;
    size_t attempt_lines;
    size_t empty_lines;
  };
  const Case cases[] = {
      {"/nonexistent_vexa_dir/program", test::kCreateAttempts, 0},
      {"/nonexistent_vexa_dir/Program Files/program ", test::kCreateAttempts, 0},
      {"   ", test::kCreateAttempts, 0},
      {"", 0, 1},
  };
  for (const Case& c : cases) {
    LaunchedChild child;
    ASSERT_TRUE(child.StartRole("try_launch", {c.path},
                                LaunchedChild::kCollectOutput));
    ASSERT_TRUE(child.WaitForExit(test::kWaitBound)) << c.path;
    EXPECT_EQ(child.exit_code(), 0) << c.path;
    const std::string& out = child.standard_output();
    EXPECT_EQ(CountOf(out, std::string("talvor::vexa::VexaProcess::CreateVexaProcess ") +
                               test::kLaunchCallName + " "),
              c.attempt_lines)
        << out;
    EXPECT_EQ(CountOf(out, "talvor::vexa::VexaProcess::CreateVexaProcess cmd "),
              c.empty_lines)
        << out;
  }
}

TEST(VexaProcessOpenTest, UnopenableIdGivesObjectWithoutHandle) {
  for (const int32_t pid : {0, -1, INT32_MIN, INT32_MAX}) {
    std::unique_ptr<VexaProcess> process(VexaProcess::OpenVexaProcess(pid));
    ASSERT_NE(process, nullptr) << pid;
    EXPECT_EQ(process->pid(), pid);
    EXPECT_NE(process->last_error(), 0) << pid;
    // Without a handle the process counts as ended, status unknown.
    int exit_code = 0;
    EXPECT_TRUE(process->WaitForExit(0, &exit_code)) << pid;
    EXPECT_EQ(exit_code, -1);
    ExitRecorder recorder;
    process->Monitor(recorder.Callback());
    ASSERT_TRUE(recorder.WaitForCalls(1)) << pid;
    EXPECT_EQ(recorder.calls(), std::vector<VexaProcess*>{process.get()});
  }
}

TEST(VexaProcessMonitorTest, CallsBackOncePerMonitorWhenTheProcessEnds) {
  Gate gate;
  ProcessGuard child(LaunchRole("wait_for_file", {gate.path()}));
  ASSERT_NE(child.process, nullptr);
  std::unique_ptr<VexaProcess> opened(VexaProcess::OpenVexaProcess(child.process->pid()));
  EXPECT_EQ(opened->pid(), child.process->pid());

  ExitRecorder recorder;
  child.process->Monitor(recorder.Callback());
  child.process->Monitor(recorder.Callback());
  child.process->Monitor(nullptr);
  opened->Monitor(recorder.Callback());
  // The child waits for the gate, so nothing can have been called yet.
  EXPECT_TRUE(recorder.calls().empty());

  gate.Open();
  ASSERT_TRUE(recorder.WaitForCalls(3));
  std::vector<VexaProcess*> calls = recorder.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), child.process.get()), 2);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), opened.get()), 1);

  // A process that has already ended is reported at once.
  opened->Monitor(recorder.Callback());
  ASSERT_TRUE(recorder.WaitForCalls(4));
  int exit_code = -1;
  ASSERT_TRUE(child.process->WaitForExit(kWaitBoundMs, &exit_code));
  EXPECT_EQ(exit_code, 0);
  // An opened process's status is unknown to the opener.
  ASSERT_TRUE(opened->WaitForExit(0, &exit_code));
  EXPECT_EQ(exit_code, -1);
}

TEST(VexaProcessMonitorTest, TerminateWhileMonitoredEndsTheProcessAndTheWait) {
  Gate gate;
  ProcessGuard child(LaunchRole("wait_for_file", {gate.path()}));
  ASSERT_NE(child.process, nullptr);
  ExitRecorder recorder;
  child.process->Monitor(recorder.Callback());

  VexaProcess::DestroyVexaProcess(child.process.get(), true);
  ASSERT_TRUE(recorder.WaitForCalls(1));
  EXPECT_EQ(recorder.calls(), std::vector<VexaProcess*>{child.process.get()});
  // The object has no handle now: a second termination is harmless and a
  // new monitor reports at once.
  VexaProcess::DestroyVexaProcess(child.process.get(), true);
  child.process->Monitor(recorder.Callback());
  ASSERT_TRUE(recorder.WaitForCalls(2));
  EXPECT_TRUE(child.process->WaitForExit(0, nullptr));
}

TEST(VexaProcessDestroyTest, WithoutTerminateChangesNothing) {
  Gate gate;
  ProcessGuard child(LaunchRole("wait_for_file", {gate.path()}));
  ASSERT_NE(child.process, nullptr);
  VexaProcess::DestroyVexaProcess(child.process.get(), false);
  VexaProcess::DestroyVexaProcess(nullptr, false);
  VexaProcess::DestroyVexaProcess(nullptr, true);
  EXPECT_FALSE(child.process->WaitForExit(100, nullptr));
  gate.Open();
  int exit_code = -1;
  ASSERT_TRUE(child.process->WaitForExit(kWaitBoundMs, &exit_code));
  EXPECT_EQ(exit_code, 0);
}

TEST(VexaProcessDestroyTest, TerminatingAnOpenedProcessLeavesItRunning) {
  Gate gate;
  ProcessGuard child(LaunchRole("wait_for_file", {gate.path()}));
  ASSERT_NE(child.process, nullptr);
  std::unique_ptr<VexaProcess> opened(VexaProcess::OpenVexaProcess(child.process->pid()));
  VexaProcess::DestroyVexaProcess(opened.get(), true);
  // Give a wrongly sent kill time to show.
  EXPECT_FALSE(child.process->WaitForExit(200, nullptr));
  // The opened object has no handle any more.
  ExitRecorder recorder;
  opened->Monitor(recorder.Callback());
  ASSERT_TRUE(recorder.WaitForCalls(1));

  gate.Open();
  int exit_code = -1;
  ASSERT_TRUE(child.process->WaitForExit(kWaitBoundMs, &exit_code));
  EXPECT_EQ(exit_code, 0);
}

TEST(VexaProcessCurrentTest, ModuleFileNameAndPidAreThisProgram) {
  std::string path = "unchanged";
  ASSERT_TRUE(VexaProcess::GetCurrentModuleFileName(path));
  EXPECT_EQ(path, SelfExecutablePath());
  EXPECT_EQ(VexaProcess::GetCurrentPid(), CurrentProcessId());
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

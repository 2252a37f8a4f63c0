// Output redirection of launched processes: a child's standard output and
// error reach a file or a pipe, and failures name their cause.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/internal/process/vexa_process.h"
#include "base/internal/process/vexa_process_launcher.h"
#include "tests/process/vexa_process_test_util.h"
#include "tests/support/launched_child.h"
#include "tests/support/child_role.h"
#include "tests/support/unique_name.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

// Text without carriage returns, so that Windows line ends compare equal.
std::string WithoutCarriageReturns(std::string text) {
  std::string result;
  for (const char c : text) {
    if (c != '\r') result.push_back(c);
  }
  return result;
}

// Launches this program in `role` with its output sent where `output` says.
VexaProcess* LaunchRoleWithOutput(const std::string& role, const std::vector<std::string>& args,
                                  const VexaProcessOutput& output,
                                  std::unique_ptr<VexaOutputPipe>* pipe, LaunchError* error) {
  std::vector<std::string> arguments{std::string(kChildRoleFlag) + role};
  arguments.insert(arguments.end(), args.begin(), args.end());
  return LaunchProcess(SelfExecutablePath(), arguments, output, pipe, error)
      .release();
}

// Everything a pipe delivers until its end, bounded.
std::string ReadToEnd(VexaOutputPipe* pipe) {
  std::string text;
  char buffer[256];
  const auto deadline = std::chrono::steady_clock::now() + test::kWaitBound;
  while (std::chrono::steady_clock::now() < deadline) {
    size_t got = 0;
    const VexaOutputPipe::ReadResult result = pipe->Read(buffer, sizeof(buffer), &got, 100);
    if (result == VexaOutputPipe::ReadResult::kEnd) return text;
    text.append(buffer, got);
  }
  ADD_FAILURE() << "the pipe did not end";
  return text;
}

class TempFile {
 public:
  TempFile()
      : path_((std::filesystem::temp_directory_path() /
               UniqueName("vexa_output_test"))
                  .string()) {
    std::filesystem::remove(path_);
  }
  ~TempFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string Read() const {
    std::ifstream file(path_, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  std::string path_;
};

TEST(VexaProcessOutputTest, BothStreamsReachTheFileOrThePipe) {
  const std::string expected = "out one\nerr one\nout two\n";
  for (const auto mode : {VexaProcessOutput::Mode::kFile, VexaProcessOutput::Mode::kPipe}) {
    const bool to_file = mode == VexaProcessOutput::Mode::kFile;
    SCOPED_TRACE(to_file ? "file" : "pipe");
    TempFile file;
    // A file left by an earlier run is emptied, not appended to.
    if (to_file) std::ofstream(file.path()) << "stale content\n";
    VexaProcessOutput output;
    output.mode = mode;
    output.file_path = file.path();
    std::unique_ptr<VexaOutputPipe> pipe;
    LaunchError error;
    ProcessGuard child(LaunchRoleWithOutput("write_both_streams", {}, output, &pipe, &error));
    ASSERT_NE(child.process, nullptr) << error.text();
    EXPECT_EQ(pipe != nullptr, !to_file);
    std::string text;
    if (pipe) text = ReadToEnd(pipe.get());
    int exit_code = -1;
    ASSERT_TRUE(child.process->WaitForExit(kWaitBoundMs, &exit_code));
    EXPECT_EQ(exit_code, 0);
    if (to_file) text = file.Read();
    EXPECT_EQ(WithoutCarriageReturns(text), expected);
  }
}

// With a pipe of its own for standard error, each stream reaches its own
// pipe and nothing of one leaks into the other.
TEST(VexaProcessOutputTest, AnErrorPipeOfItsOwnKeepsTheStreamsApart) {
  VexaProcessOutput output;
  output.mode = VexaProcessOutput::Mode::kPipe;
  std::unique_ptr<VexaOutputPipe> out_pipe;
  std::unique_ptr<VexaOutputPipe> err_pipe;
  LaunchError error;
  ProcessGuard child(LaunchProcess(SelfExecutablePath(),
                                   {std::string(kChildRoleFlag) + "write_both_streams"},
                                   output, &out_pipe, &err_pipe, &error)
                         .release());
  ASSERT_NE(child.process, nullptr) << error.text();
  ASSERT_NE(out_pipe, nullptr);
  ASSERT_NE(err_pipe, nullptr);
  // The child writes standard output first; reading it to its end first
  // would block a child whose error pipe filled, but three short lines fit.
  EXPECT_EQ(WithoutCarriageReturns(ReadToEnd(out_pipe.get())), "out one\nout two\n");
  EXPECT_EQ(WithoutCarriageReturns(ReadToEnd(err_pipe.get())), "err one\n");
  int exit_code = -1;
  ASSERT_TRUE(child.process->WaitForExit(kWaitBoundMs, &exit_code));
  EXPECT_EQ(exit_code, 0);
}

TEST(VexaProcessOutputTest, PipeWaitsWhileTheChildIsQuietAndEndsWithIt) {
  Gate gate;
  VexaProcessOutput output;
  output.mode = VexaProcessOutput::Mode::kPipe;
  std::unique_ptr<VexaOutputPipe> pipe;
  LaunchError error;
  ProcessGuard child(LaunchRoleWithOutput("wait_for_file", {gate.path()}, output, &pipe, &error));
  ASSERT_NE(child.process, nullptr) << error.text();
  ASSERT_NE(pipe, nullptr);
  char buffer[16];
  size_t got = 99;
  EXPECT_EQ(pipe->Read(buffer, sizeof(buffer), &got, 0), VexaOutputPipe::ReadResult::kTimeout);
  EXPECT_EQ(pipe->Read(buffer, sizeof(buffer), &got, 30), VexaOutputPipe::ReadResult::kTimeout);
  EXPECT_EQ(got, 0u);
  gate.Open();
  EXPECT_EQ(ReadToEnd(pipe.get()), "");
  int exit_code = -1;
  ASSERT_TRUE(child.process->WaitForExit(kWaitBoundMs, &exit_code));
  EXPECT_EQ(exit_code, 0);
}

TEST(VexaProcessOutputTest, FailedStartsNameTheirCause) {
  struct Case {
    const char* what;
    std::string program;  // empty: this test program
    std::string file_path;
    bool names_the_file;
  };
  const std::string missing_folder =
      (std::filesystem::temp_directory_path() / UniqueName("vexa_no_such_dir"))
          .string();
  const Case cases[] = {
      {"missing program", missing_folder + "/program", "", false},
      {"output file in a missing folder", "", missing_folder + "/out.log", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VexaProcessOutput output;
    if (!c.file_path.empty()) {
      output.mode = VexaProcessOutput::Mode::kFile;
      output.file_path = c.file_path;
    }
    const std::string program =
        c.program.empty() ? SelfExecutablePath() : c.program;
    LaunchError error;
    std::unique_ptr<VexaOutputPipe> pipe;
    std::unique_ptr<VexaProcess> process = LaunchProcess(
        program, {std::string(kChildRoleFlag) + "exit_with", "0"}, output, &pipe,
        &error);
    EXPECT_EQ(process, nullptr);
    EXPECT_EQ(pipe, nullptr);
    EXPECT_EQ(error.file, c.names_the_file ? c.file_path : std::string());
    EXPECT_FALSE(error.call.empty());
    EXPECT_NE(error.code, 0);
    EXPECT_FALSE(error.text().empty());
  }
}

}  // namespace

// Writes two lines to standard output and one to standard error between
// them, each flushed at once so the order is kept.
VEXA_CHILD_ROLE(write_both_streams) {
  std::fputs("out one\n", stdout);
  std::fflush(stdout);
  std::fputs("err one\n", stderr);
  std::fflush(stderr);
  std::fputs("out two\n", stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace test
}  // namespace vexa
}  // namespace talvor

// LaunchedChild: a program (by default this test program in a child role)
// started through the project's launcher LaunchProcess for a cross-process
// test, its output optionally collected, its end awaited with a bound.
//
//   talvor::vexa::test::LaunchedChild child;
//   ASSERT_TRUE(child.StartRole("write_lines", {"abc"},
//                               talvor::vexa::test::LaunchedChild::kCollectOutput));
//   ASSERT_TRUE(child.WaitForExit(talvor::vexa::test::kWaitBound));  // false: hung
//   EXPECT_EQ(child.exit_code(), 0);
//   EXPECT_NE(child.standard_output().find("abc"), std::string::npos);
//
// Without collection the child writes to the test program's own standard
// output and error.
#ifndef TESTS_SUPPORT_LAUNCHED_CHILD_H_
#define TESTS_SUPPORT_LAUNCHED_CHILD_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/internal/process/vexa_process.h"
#include "base/internal/process/vexa_process_output.h"

namespace talvor {
namespace vexa {
namespace test {

// The full path of the running executable (empty if it cannot be found).
std::string SelfExecutablePath();

// The id of the calling process.
int64_t CurrentProcessId();

class LaunchedChild {
 public:
  enum Output {
    kInheritOutput,  // the test program's own standard output and error
    kCollectOutput,  // standard output and error each read into a string
  };

  LaunchedChild() = default;
  // Ends a child that is still running, so that no process outlives the
  // object, and stops the output readers.
  ~LaunchedChild() noexcept;

  LaunchedChild(const LaunchedChild&) = delete;
  LaunchedChild& operator=(const LaunchedChild&) = delete;

  // Starts `program` with `args` (argv[1]...). Returns false if it could not
  // be started (the launcher logs why) or this object has already started one.
  [[nodiscard]] bool Start(const std::string& program, const std::vector<std::string>& args,
                           Output output = kInheritOutput);

  // Starts this test program in the child role `role` (child_role.h); the role
  // receives `args`.
  [[nodiscard]] bool StartRole(const std::string& role, const std::vector<std::string>& args = {},
                               Output output = kInheritOutput);

  // Waits until the child has ended. Returns false if it is still running
  // when `timeout` has passed (the child is left running; the destructor or
  // Kill ends it). After a true return the collected output is complete.
  [[nodiscard]] bool WaitForExit(std::chrono::milliseconds timeout);

  // Forcibly ends a running child. Returns false if there is no running
  // child. WaitForExit then reports it ended.
  bool Kill();

  // True between a successful Start and the WaitForExit or Kill that saw
  // the end.
  bool running() const { return running_; }
  // The child's process id (0 before Start).
  int64_t pid() const { return process_ ? process_->pid() : 0; }

  // Valid after WaitForExit returned true: the child's exit code; on POSIX
  // systems a child ended by a signal reports 128 + the signal's number, and
  // a killed child reports it too.
  int exit_code() const { return exit_code_; }

  // Collected text, complete after WaitForExit returned true. Reading it while
  // the child runs is not allowed (the reader threads are writing it).
  const std::string& standard_output() const { return out_.text; }
  const std::string& standard_error() const { return err_.text; }

 private:
  // Copies one pipe into a string on a thread of its own, so that a child
  // writing much output never blocks on a full pipe.
  struct Reader {
    std::unique_ptr<talvor::vexa::VexaOutputPipe> pipe;
    std::string text;
    std::thread thread;
  };

  void ReadLoop(Reader* reader);
  void StopReaders() noexcept;

  std::unique_ptr<talvor::vexa::VexaProcess> process_;
  bool running_ = false;
  int exit_code_ = -1;
  Reader out_;
  Reader err_;
  std::atomic<bool> stop_readers_{false};
};

}  // namespace test
}  // namespace vexa
}  // namespace talvor

#endif  // TESTS_SUPPORT_LAUNCHED_CHILD_H_

// ChildProcess: starts a program (by default this test program in a child
// role) for a cross-process test, optionally captures its output, and waits
// for its end with a bound.
//
//   vexa::test::ChildProcess child;
//   ASSERT_TRUE(child.StartRole("write_lines", {"abc"},
//                               vexa::test::ChildProcess::kCaptureStdout));
//   ASSERT_TRUE(child.WaitForExit(std::chrono::seconds(10)));  // false: hung
//   EXPECT_EQ(child.exit_code(), 0);
//   EXPECT_NE(child.standard_output().find("abc"), std::string::npos);
//
// The program is started directly (posix_spawn / CreateProcessA), never
// through a shell. The child inherits the environment and, for the streams
// that are not captured, the test program's own standard streams.
#ifndef TESTS_SUPPORT_CHILD_PROCESS_H_
#define TESTS_SUPPORT_CHILD_PROCESS_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vexa {
namespace test {

#if defined(_WIN32)
using NativeProcess = void*;  // process HANDLE
using NativePipe = void*;     // read end of an anonymous pipe (HANDLE)
inline constexpr NativeProcess kNoProcess = nullptr;
inline constexpr NativePipe kNoPipe = nullptr;
#else
using NativeProcess = int;  // pid_t
using NativePipe = int;     // read end of a pipe (file descriptor)
inline constexpr NativeProcess kNoProcess = -1;
inline constexpr NativePipe kNoPipe = -1;
#endif

// The full path of the running executable (empty if it cannot be found).
std::string SelfExecutablePath();

// The id of the calling process.
int64_t CurrentProcessId();

class ChildProcess {
 public:
  // Which of the child's streams are read into strings. Streams that are not
  // captured go to the test program's own stdout / stderr.
  enum Capture : unsigned {
    kCaptureNone = 0,
    kCaptureStdout = 1,
    kCaptureStderr = 2,
    kCaptureBoth = 3,
  };

  ChildProcess() = default;
  // Kills and reaps a child that is still running, so that no process and no
  // zombie outlives the object, and stops the output readers.
  ~ChildProcess() noexcept;

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` with `args` (argv[1]...; argv[0] is the program path).
  // Returns false if the program could not be started or this object has
  // already started one.
  [[nodiscard]] bool Start(const std::string& program,
                           const std::vector<std::string>& args,
                           Capture capture = kCaptureNone);

  // Starts this test program in the child role `role` (child_role.h); the role
  // receives `args`.
  [[nodiscard]] bool StartRole(const std::string& role,
                               const std::vector<std::string>& args = {},
                               Capture capture = kCaptureNone);

  // Waits until the child has ended, polling every millisecond. Returns false
  // if it is still running when `timeout` has passed (the child is left
  // running; the destructor or Kill ends it). Returns true at once if the
  // child has already been waited for. After a true return the captured
  // output is complete: whatever the child wrote before it ended.
  [[nodiscard]] bool WaitForExit(std::chrono::milliseconds timeout);

  // Forcibly ends a running child (SIGKILL / TerminateProcess with code 1).
  // Does not wait; call WaitForExit to reap it. Returns false if there is no
  // running child.
  bool Kill();

  // True between a successful Start and the WaitForExit that saw the end.
  bool running() const { return running_; }
  // The child's process id (0 before Start).
  int64_t pid() const { return pid_; }

  // Valid after WaitForExit returned true. exit_code() is the code the child
  // returned, or -1 when it was ended by a signal; term_signal() is that
  // signal's number (always 0 on Windows).
  int exit_code() const { return exit_code_; }
  bool killed_by_signal() const { return term_signal_ != 0; }
  int term_signal() const { return term_signal_; }

  // Captured text, complete after WaitForExit returned true. Reading it while
  // the child runs is not allowed (the reader threads are writing it).
  const std::string& standard_output() const { return out_.text; }
  const std::string& standard_error() const { return err_.text; }

 private:
  // Copies one pipe into a string on a thread of its own, so that a child
  // writing much output never blocks on a full pipe.
  struct Reader {
    NativePipe pipe = kNoPipe;
    std::string text;
    std::thread thread;
  };

  void StartReader(Reader* reader);
  void StopReaders() noexcept;
  void ReadLoop(Reader* reader);

  NativeProcess process_ = kNoProcess;
  int64_t pid_ = 0;
  bool started_ = false;
  bool running_ = false;
  int exit_code_ = -1;
  int term_signal_ = 0;
  Reader out_;
  Reader err_;
  std::atomic<bool> stop_readers_{false};
};

}  // namespace test
}  // namespace vexa

#endif  // TESTS_SUPPORT_CHILD_PROCESS_H_

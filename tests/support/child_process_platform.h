// The system calls behind ChildProcess, one implementation per platform
// (child_process_posix.cc, child_process_win.cc). Private to the library.
#ifndef TESTS_SUPPORT_CHILD_PROCESS_PLATFORM_H_
#define TESTS_SUPPORT_CHILD_PROCESS_PLATFORM_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace vexa {
namespace test {
namespace platform {

struct Spawned {
  NativeProcess process = kNoProcess;
  int64_t pid = 0;
  NativePipe out = kNoPipe;  // set when stdout is captured
  NativePipe err = kNoPipe;  // set when stderr is captured
};

// Starts the program; on failure every pipe made on the way is closed and
// false is returned.
bool Spawn(const std::string& program, const std::vector<std::string>& args,
           bool capture_out, bool capture_err, Spawned* spawned);

enum class PipeRead { kData, kNothing, kClosed };

// Appends what is available on the pipe to `text`, waiting up to `wait_ms`
// for something to arrive. kClosed: every write end is closed and the pipe
// is empty (or reading failed).
PipeRead ReadPipe(NativePipe pipe, std::string* text, int wait_ms);
void ClosePipe(NativePipe pipe) noexcept;

struct ExitStatus {
  int code = -1;
  int signal = 0;
};

// Non-blocking: true and the status when the process has ended (on POSIX it
// is then reaped and its pid must not be used again).
bool TryReap(NativeProcess process, ExitStatus* status);
// Blocks until the process has ended. Only used right after KillProcess.
void Reap(NativeProcess process, ExitStatus* status) noexcept;
void KillProcess(NativeProcess process) noexcept;
// Releases the handle (Windows); nothing on POSIX.
void CloseProcess(NativeProcess process) noexcept;

}  // namespace platform
}  // namespace test
}  // namespace vexa

#endif  // TESTS_SUPPORT_CHILD_PROCESS_PLATFORM_H_

// Asks the system whether a process id still names a process (running or
// ended but not yet reaped), for checks that nothing outlives a test.
#ifndef TESTS_PARENT_PROCESS_PROBE_H_
#define TESTS_PARENT_PROCESS_PROBE_H_

#include <cstdint>

namespace talvor {
namespace vexa {
namespace test {

// True when `pid` names no process at all: neither a running one nor, on
// POSIX, a zombie waiting to be reaped.
[[nodiscard]] bool ProcessIsGone(int64_t pid);

// Ends the process forcibly (SIGKILL / TerminateProcess). False if refused.
bool KillProcess(int64_t pid);

// Delivers what Ctrl-C delivers to a console program (SIGINT). False where
// that cannot be aimed at one process (Windows).
bool InterruptProcess(int64_t pid);

// The system's error code for starting a file that is not a program (a
// script without execute permission; on Windows, any file that is not an
// executable image).
int NotAProgramError();

}  // namespace test
}  // namespace vexa
}  // namespace talvor

#endif  // TESTS_PARENT_PROCESS_PROBE_H_

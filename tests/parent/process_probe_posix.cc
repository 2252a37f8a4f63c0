// POSIX: signals probe, kill and interrupt processes; signal 0 reaches
// running processes and zombies alike.
#include "tests/parent/process_probe.h"

#include <cerrno>
#include <signal.h>
#include <sys/types.h>

namespace talvor {
namespace vexa {
namespace test {

bool ProcessIsGone(int64_t pid) {
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool KillProcess(int64_t pid) { return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0; }

bool InterruptProcess(int64_t pid) { return ::kill(static_cast<pid_t>(pid), SIGINT) == 0; }

int NotAProgramError() { return EACCES; }

}  // namespace test
}  // namespace vexa
}  // namespace talvor

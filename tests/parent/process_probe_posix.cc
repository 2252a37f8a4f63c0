// POSIX: signal 0 reaches running processes and zombies alike.
#include "tests/parent/process_probe.h"

#include <cerrno>
#include <csignal>
#include <sys/types.h>

namespace vexa {
namespace test {

bool ProcessIsGone(int64_t pid) {
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace test
}  // namespace vexa

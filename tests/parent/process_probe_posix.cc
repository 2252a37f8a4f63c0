// POSIX: signals probe, kill and interrupt processes; signal 0 reaches
// running processes and zombies alike.
#include "tests/parent/process_probe.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <signal.h>
#include <sys/types.h>

namespace vexa {
namespace test {

bool ProcessIsGone(int64_t pid) {
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool KillProcess(int64_t pid) { return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0; }

bool InterruptProcess(int64_t pid) { return ::kill(static_cast<pid_t>(pid), SIGINT) == 0; }

bool CatchesInterrupt(int64_t pid) {
  // SigCgt of /proc/<pid>/status: the caught signals as a hexadecimal mask.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
    return (mask & (1ULL << (SIGINT - 1))) != 0;
  }
  return false;
}

}  // namespace test
}  // namespace vexa

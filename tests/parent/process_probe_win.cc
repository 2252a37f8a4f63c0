// Windows: a process that cannot be opened, or whose handle is signalled, is gone.
#include "tests/parent/process_probe.h"

#include <windows.h>

namespace talvor {
namespace vexa {
namespace test {

bool ProcessIsGone(int64_t pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return true;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

bool KillProcess(int64_t pid) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  const bool done = TerminateProcess(process, 1) != 0;
  CloseHandle(process);
  return done;
}

// Console control events reach process groups, not single processes.
bool InterruptProcess(int64_t) { return false; }

int NotAProgramError() { return ERROR_BAD_EXE_FORMAT; }

}  // namespace test
}  // namespace vexa
}  // namespace talvor

// Windows: a process that cannot be opened, or whose handle is signalled, is gone.
#include "tests/parent/process_probe.h"

#include <windows.h>

namespace vexa {
namespace test {

bool ProcessIsGone(int64_t pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return true;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

}  // namespace test
}  // namespace vexa

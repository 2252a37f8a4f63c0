// VexaProcessWin: a process held by a Windows process handle.
#ifndef BASE_INTERNAL_PROCESS_VEXA_PROCESS_WIN_H_
#define BASE_INTERNAL_PROCESS_VEXA_PROCESS_WIN_H_

#include <cstdint>

#include "base/internal/process/vexa_process.h"

namespace talvor {
namespace vexa {

// Holds a process handle (a Windows HANDLE, null when the process could not
// be opened) and the process id. A handle from OpenVexaProcess carries only
// the right to wait; one from CreateVexaProcess or LaunchProcess has full
// rights.
class VexaProcessWin : public VexaProcess {
 public:
  // `owns_handle`: the destructor closes the handle (objects of
  // LaunchProcess). `open_error` is the reason when `process` is null.
  VexaProcessWin(void* process, int32_t pid, bool owns_handle = false, int open_error = 0);
  // Objects of OpenVexaProcess and CreateVexaProcess release nothing, as
  // published: their handle stays open until Terminate or the end of this
  // process. Objects of LaunchProcess close it; the process keeps running.
  ~VexaProcessWin() override;

  VexaProcessWin(const VexaProcessWin&) = delete;
  VexaProcessWin& operator=(const VexaProcessWin&) = delete;

  int32_t pid() const override;
  void Monitor(VexaProcessExitCallback callback) override;
  [[nodiscard]] bool WaitForExit(int timeout_ms, int* exit_code) override;

  // Asks the system to end the process with exit code 0 and closes the
  // handle. A handle that may only wait is refused without report, so an
  // opened-only process keeps running. Afterwards the object has no handle:
  // Monitor calls back at once and WaitForExit reports an unknown status.
  void Terminate() override;

 private:
  void* process_;
  const int32_t pid_;
  const bool owns_handle_;
};

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_PROCESS_VEXA_PROCESS_WIN_H_

// VexaProcessPosix: a process held by a process file descriptor (pidfd).
#ifndef BASE_INTERNAL_PROCESS_VEXA_PROCESS_POSIX_H_
#define BASE_INTERNAL_PROCESS_VEXA_PROCESS_POSIX_H_

#include <cstdint>

#include "base/internal/process/vexa_process.h"

namespace talvor {
namespace vexa {

// Holds a pidfd of the process (-1 when none could be opened) and its id.
// A pidfd refers to one process and never to a later one that reuses the id,
// and waiting on it needs no parent-child relation.
//
// An object from CreateVexaProcess owns its child: Terminate kills it and
// WaitForExit reaps it. An object from OpenVexaProcess may only wait: like a
// Windows handle opened for synchronisation alone, its Terminate closes the
// descriptor and leaves the process running.
class VexaProcessPosix : public VexaProcess {
 public:
  // Takes ownership of `pidfd` (may be -1). `is_child` marks a process that
  // this process started and must reap. `open_error` is the reason when no
  // descriptor could be had (last_error).
  VexaProcessPosix(int pidfd, int32_t pid, bool is_child, int open_error = 0);
  // Closes the descriptor (monitor threads hold their own duplicates). Does
  // not signal or reap the process.
  ~VexaProcessPosix() override;

  VexaProcessPosix(const VexaProcessPosix&) = delete;
  VexaProcessPosix& operator=(const VexaProcessPosix&) = delete;

  int32_t pid() const override;
  void Monitor(VexaProcessExitCallback callback) override;
  [[nodiscard]] bool WaitForExit(int timeout_ms, int* exit_code) override;

  // Kills a child forcibly (SIGKILL), reaps it, and closes the descriptor.
  // For an opened-only object only the descriptor is closed. Afterwards the
  // object has no descriptor: Monitor calls back at once, and WaitForExit
  // gives the status reaped here (or -1).
  void Terminate() override;

 private:
  // Reaps the ended child and records its status; -1 when it cannot be had.
  void Reap();

  int pidfd_;
  const int32_t pid_;
  const bool is_child_;
  bool reaped_ = false;
  int exit_code_ = -1;
};

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_PROCESS_VEXA_PROCESS_POSIX_H_

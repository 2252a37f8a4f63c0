// VexaProcess: one object per other process of the machine, and the static
// operations that open, launch, watch and terminate processes.
#ifndef BASE_INTERNAL_PROCESS_VEXA_PROCESS_H_
#define BASE_INTERNAL_PROCESS_VEXA_PROCESS_H_

#include <cstdint>
#include <functional>
#include <string>

namespace talvor {
namespace vexa {

class VexaProcess;

// Called once on a monitor thread when the watched process has ended. It
// receives the object that Monitor was called on. May be empty.
using VexaProcessExitCallback = std::function<void(VexaProcess*)>;

// Stands for another process: holds a handle to it and its id. The platform
// class (VexaProcessWin on Windows, VexaProcessPosix elsewhere) is chosen by
// the build; callers only use this interface.
//
// Operations on one object are not synchronised with each other: an owner
// calls them from one thread at a time. Monitor threads never touch the
// object's fields, so they may run while the owner terminates or deletes it.
class VexaProcess {
 public:
  // Deleting the object never affects the process it stands for. A process
  // launched by CreateVexaProcess and deleted without Terminate or
  // WaitForExit keeps running; on POSIX its owner must then reap it
  // (waitpid on pid()) or it stays a zombie once it ends.
  virtual ~VexaProcess() = default;

  // The process id given at construction, kept even when no handle could be
  // obtained.
  virtual int32_t pid() const = 0;

  // Starts one detached thread that waits for the process's end and then
  // calls `callback` once with this object. The thread waits on its own
  // duplicate of the handle, so deleting or terminating the object does not
  // disturb the wait; the owner keeps the object alive until the callback has
  // run if the callback uses it. Without a handle (the process could not be
  // opened) the callback runs at once on the new thread. Every call starts one
  // more independent thread; nothing stops or joins it. Throws
  // std::system_error when no thread can be started.
  virtual void Monitor(VexaProcessExitCallback callback) = 0;

  // Waits up to `timeout_ms` milliseconds (-1: no limit) for the process to
  // end. Returns false when it is still running at the time-out. Returns true
  // when it has ended and stores its exit status in `*exit_code` (if not
  // null):
  //  - a process started by CreateVexaProcess: its exit code; on POSIX it is
  //    also reaped here, and a process killed by a signal reports
  //    128 + signal number;
  //  - a process only opened by OpenVexaProcess, an object without a handle,
  //    or one whose status was lost: -1 (unknown).
  [[nodiscard]] virtual bool WaitForExit(int timeout_ms, int* exit_code) = 0;

  // Ends a process this program started forcibly and closes the handle; for
  // a process only opened by OpenVexaProcess the handle is closed and the
  // process keeps running. Afterwards the object has no handle: Monitor calls
  // back at once and WaitForExit reports the status it already had (or -1).
  virtual void Terminate() = 0;

  // The system's error code (errno on POSIX systems, GetLastError on
  // Windows) of the last step of this object that failed: opening the
  // process, waiting for it, ending it. 0 when none failed.
  // SystemErrorText (base/internal/logging/vexa_system_error.h) words it.
  int last_error() const { return last_error_; }

  // Opens the process with id `pid` for waiting only. Never fails: a process
  // that cannot be opened (none with that id, an id of 0 or below, access
  // denied) gives an object without a handle. The caller owns the result.
  [[nodiscard]] static VexaProcess* OpenVexaProcess(int32_t pid);

  // Starts `path` with `args` (ended by a null entry) as a new process whose
  // command line is path and arguments run together as
  // BuildVexaCommandLine describes. Returns null when nothing could be
  // started, after logging the system's reason; the caller owns the result.
  // On POSIX systems the command line is split at blanks into the argument
  // array. Code of this project uses LaunchProcess
  // (vexa_process_launcher.h), which takes the arguments as an array and so
  // allows blanks in them; this form stays for the published interface.
  [[nodiscard]] static VexaProcess* CreateVexaProcess(const char* path,
                                                      const char* const* args);

  // With `terminate` true calls Terminate; with false does nothing. Never
  // deletes the object.
  static void DestroyVexaProcess(VexaProcess* process, bool terminate);

  // Gives the full file name of the module (program or library file) that
  // holds this code. Returns false and leaves `path` alone on failure.
  [[nodiscard]] static bool GetCurrentModuleFileName(std::string& path);

  // The id of the calling process.
  [[nodiscard]] static int32_t GetCurrentPid();

 protected:
  void set_last_error(int code) { last_error_ = code; }

 private:
  int last_error_ = 0;
};

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_PROCESS_VEXA_PROCESS_H_

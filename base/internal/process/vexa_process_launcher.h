// The process launcher: a program and its argument array in, a running
// process out. Each platform builds what its system call takes: POSIX
// systems hand the array to posix_spawn as it is; Windows quotes it into one
// command line by the rules its C runtime uses to split it again.
#ifndef BASE_INTERNAL_PROCESS_VEXA_PROCESS_LAUNCHER_H_
#define BASE_INTERNAL_PROCESS_VEXA_PROCESS_LAUNCHER_H_

#include <memory>
#include <string>
#include <vector>

#include "base/internal/process/vexa_process.h"
#include "base/internal/process/vexa_process_output.h"

namespace talvor {
namespace vexa {

// Why a launch failed: the system call and the system's error code.
struct LaunchError {
  std::string call;  // for example "posix_spawn" or "CreateProcessA"
  int code = 0;      // errno on POSIX systems, GetLastError on Windows
  // The file the call failed on when it is not the program: an output file.
  std::string file = {};
  // The system's words for the code ("Permission denied").
  [[nodiscard]] std::string text() const;
};

// Starts `program` (a file path; no search along PATH, no shell) with
// `arguments` as its argv[1]... as a new windowless process. Any argument
// may hold blanks, quotes and backslashes; each arrives as it was given.
// The child inherits no handle or descriptor beyond standard input, output
// and error; on POSIX systems it leads a process group of its own, so that
// a Ctrl-C at the launcher's terminal reaches the launcher alone.
//
// Windows only: when the first attempt fails, a program path holding
// "Program Files (x86)" or "Program Files" is tried once more with the short
// folder name (Progra~2 / Progra~1).
//
// Returns the process, whose object owns the handle and closes it when
// deleted (the process keeps running). On failure returns null, logs one
// error line per attempt and, when `error` is not null, stores the reason
// of the last attempt.
[[nodiscard]] std::unique_ptr<VexaProcess> LaunchProcess(const std::string& program,
                                                         const std::vector<std::string>& arguments,
                                                         LaunchError* error = nullptr);

// As above, with the process's standard output and error sent where
// `output` says. With VexaProcessOutput::Mode::kPipe, `*pipe` receives the
// pipe's read end (`pipe` must not be null then). An output file that
// cannot be opened fails the launch before anything starts; `error->file`
// names it then.
[[nodiscard]] std::unique_ptr<VexaProcess> LaunchProcess(const std::string& program,
                                                         const std::vector<std::string>& arguments,
                                                         const VexaProcessOutput& output,
                                                         std::unique_ptr<VexaOutputPipe>* pipe,
                                                         LaunchError* error = nullptr);

// As above; with VexaProcessOutput::Mode::kPipe and `error_pipe` not null,
// standard error gets a pipe of its own whose read end `*error_pipe`
// receives, so that a reader can tell the two streams apart. With
// `error_pipe` null both streams share `*pipe`. The forms above forward here.
[[nodiscard]] std::unique_ptr<VexaProcess> LaunchProcess(const std::string& program,
                                                         const std::vector<std::string>& arguments,
                                                         const VexaProcessOutput& output,
                                                         std::unique_ptr<VexaOutputPipe>* pipe,
                                                         std::unique_ptr<VexaOutputPipe>* error_pipe,
                                                         LaunchError* error);

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_PROCESS_VEXA_PROCESS_LAUNCHER_H_

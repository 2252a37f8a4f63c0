// The one system step of a launch, implemented by each platform's file; the
// surrounding flow (logging, retry) is shared in vexa_process.cc.
#ifndef BASE_INTERNAL_PROCESS_VEXA_PROCESS_LAUNCH_H_
#define BASE_INTERNAL_PROCESS_VEXA_PROCESS_LAUNCH_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/internal/process/vexa_process_output.h"

namespace talvor {
namespace vexa {

class VexaProcess;

// Starts the program at the head of `command_line` with the whole line as its
// command line, its standard output and error sent where `output` says (a
// kPipe read end goes to `*pipe`). Returns the new process's object, or null
// with the system's error code in `*error_code` and the reason as text in
// `*reason`; a failed attempt leaves nothing open or running.
[[nodiscard]] VexaProcess* LaunchVexaProcess(const std::string& command_line,
                                             const VexaProcessOutput& output,
                                             std::unique_ptr<VexaOutputPipe>* pipe,
                                             uint32_t* error_code, std::string* reason);

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_PROCESS_VEXA_PROCESS_LAUNCH_H_

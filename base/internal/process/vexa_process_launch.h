// The one system step of a launch, implemented by each platform's file; the
// surrounding flow (logging, retry) is shared in vexa_process.cc.
#ifndef BASE_INTERNAL_PROCESS_VEXA_PROCESS_LAUNCH_H_
#define BASE_INTERNAL_PROCESS_VEXA_PROCESS_LAUNCH_H_

#include <cstdint>
#include <string>

namespace talvor {
namespace vexa {

class VexaProcess;

// Starts the program at the head of `command_line` with the whole line as its
// command line. Returns the new process's object, or null with the system's
// error code in `*error_code`; a failed attempt leaves nothing open or
// running.
[[nodiscard]] VexaProcess* LaunchVexaProcess(const std::string& command_line,
                                             uint32_t* error_code);

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_PROCESS_VEXA_PROCESS_LAUNCH_H_

// The platform step behind CreateVexaProcess; the surrounding flow (entry
// line, command-line text, empty check) is shared in vexa_process.cc.
#ifndef BASE_INTERNAL_PROCESS_VEXA_PROCESS_LAUNCH_H_
#define BASE_INTERNAL_PROCESS_VEXA_PROCESS_LAUNCH_H_

#include <string>

namespace talvor {
namespace vexa {

class VexaProcess;

// Starts the program at the head of the non-empty `command_line`, which is
// CreateVexaProcess's published command-line text. Windows hands the text to
// CreateProcessA and retries once with the short folder name; POSIX systems
// split it at blanks into the argument array. Logs every failed attempt with
// the system's reason and returns null when nothing started; the result does
// not close its handle on deletion (the published behaviour).
[[nodiscard]] VexaProcess* LaunchVexaCommandLine(const std::string& command_line);

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_PROCESS_VEXA_PROCESS_LAUNCH_H_

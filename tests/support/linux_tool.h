// A program of the Linux machine that runs the tests (Debian's ffprobe),
// started from a test program: directly on Linux; from a Windows test
// program under Wine, through the drive that maps the Linux root (Z:).
// Real Windows has no such programs.
#ifndef TESTS_SUPPORT_LINUX_TOOL_H_
#define TESTS_SUPPORT_LINUX_TOOL_H_

#include <chrono>
#include <string>
#include <vector>

namespace talvor {
namespace vexa {
namespace test {

struct LinuxToolRun {
  bool ended = false;  // the program ran and ended within the bound
  int exit_code = -1;
  std::string standard_output;
  std::string standard_error;
};

// Whether the program at `linux_path` ("/usr/bin/ffprobe") can be run from
// here.
bool HaveLinuxTool(const std::string& linux_path);

// `path`, a file of this test program, as a Linux program names it.
std::string PathForLinuxTool(const std::string& path);

// Runs the program at `linux_path` with `args` and waits for its end, at
// most `limit`. Under Wine a Linux program started from a Windows one has no
// process handle to wait on (Wine 8 returns none from CreateProcess for it),
// and its standard error is Wine's own: there it runs under /bin/sh, which
// writes its output, error and exit status to files that are read once the
// status is there.
LinuxToolRun RunLinuxTool(const std::string& linux_path, const std::vector<std::string>& args,
                          std::chrono::seconds limit);

}  // namespace test
}  // namespace vexa
}  // namespace talvor

#endif  // TESTS_SUPPORT_LINUX_TOOL_H_

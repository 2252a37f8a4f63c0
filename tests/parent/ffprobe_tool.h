// Debian's ffprobe as this test program can start it, for checks of the
// recordings: on Linux as it is; under Wine through Wine's own mapping of
// the Linux file system (a Windows program starts a Linux one there).
#ifndef TESTS_PARENT_FFPROBE_TOOL_H_
#define TESTS_PARENT_FFPROBE_TOOL_H_

#include <string>

namespace talvor {
namespace vexa {
namespace test {

// The program to start; empty where there is no ffprobe to reach (not
// installed; real Windows).
std::string FfprobeProgram();

// `path`, a file of this test program, as ffprobe names it.
std::string PathForFfprobe(const std::string& path);

}  // namespace test
}  // namespace vexa
}  // namespace talvor

#endif  // TESTS_PARENT_FFPROBE_TOOL_H_

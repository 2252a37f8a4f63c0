// Linux: Debian's ffprobe, and paths as they are.
#include "tests/parent/ffprobe_tool.h"

#include <filesystem>

namespace talvor {
namespace vexa {
namespace test {

std::string FfprobeProgram() {
  const std::string program = "/usr/bin/ffprobe";
  return std::filesystem::exists(program) ? program : std::string();
}

std::string PathForFfprobe(const std::string& path) { return path; }

}  // namespace test
}  // namespace vexa
}  // namespace talvor

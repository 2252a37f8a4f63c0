// Linux: the program started directly, and paths as they are.
#include "tests/support/linux_tool.h"

#include <filesystem>

#include "tests/support/launched_child.h"

namespace talvor {
namespace vexa {
namespace test {

bool HaveLinuxTool(const std::string& linux_path) { return std::filesystem::exists(linux_path); }

std::string PathForLinuxTool(const std::string& path) { return path; }

LinuxToolRun RunLinuxTool(const std::string& linux_path, const std::vector<std::string>& args,
                          std::chrono::seconds limit) {
  LinuxToolRun run;
  LaunchedChild child;
  if (!child.Start(linux_path, args, LaunchedChild::kCollectOutput)) return run;
  // The destructor ends a child that outlives the bound.
  if (!child.WaitForExit(limit)) return run;
  run.ended = true;
  run.exit_code = child.exit_code();
  run.standard_output = child.standard_output();
  run.standard_error = child.standard_error();
  return run;
}

}  // namespace test
}  // namespace vexa
}  // namespace talvor

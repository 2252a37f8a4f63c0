// System-specific parts of the host tests' parent side, for Windows: a
// mapping goes with its last handle, so no name can be left behind; a
// process cannot adopt another's orphans.
#include "tests/host/test_parent.h"

namespace vexa {
namespace test {

std::vector<std::string> LeftoverSegments(const std::string&) { return {}; }

void RemoveSegments(const std::string&) {}

bool AdoptOrphans() { return false; }

std::optional<int> WaitForChildExit(int64_t, std::chrono::milliseconds) {
  return std::nullopt;
}

}  // namespace test
}  // namespace vexa

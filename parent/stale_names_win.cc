// Windows: a named file mapping ends with its last handle, so a dead parent
// leaves no name behind and there is nothing to list or sweep.
#include "parent/stale_names.h"

namespace talvor {
namespace vexa {
namespace parent {

std::vector<std::string> ListSegmentNames() { return {}; }

bool ProcessIsGone(int32_t) { return false; }

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

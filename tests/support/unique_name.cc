// Per-process unique names for test objects.
#include "tests/support/unique_name.h"

#include <atomic>

#include "tests/support/launched_child.h"

namespace talvor {
namespace vexa {
namespace test {

std::string UniqueName(const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  return prefix + "_" + std::to_string(CurrentProcessId()) + "_" +
         std::to_string(counter.fetch_add(1) + 1);
}

}  // namespace test
}  // namespace vexa
}  // namespace talvor
